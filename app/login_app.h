// The application: builds the event loop, the main window and the Parts
// behind it, runs the window, and tears everything down in order. Main
// thread only.
#pragma once

class CLoginApp {
 public:
  // The whole life of the application; returns the process exit code.
  int InitInstance(int argc, char** argv);
};
