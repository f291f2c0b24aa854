#include "app/login_app.h"

int main(int argc, char** argv) { return TheApp().InitInstance(argc, argv); }
