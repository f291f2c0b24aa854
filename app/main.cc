/*
 * Hands the command line to the application object and returns its result as the exit status.
 */
#include "app/login_app.h"

int main(int argc, char** argv) { return CLoginApp().InitInstance(argc, argv); }
