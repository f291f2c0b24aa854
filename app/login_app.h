// The application object: lives for the whole process and owns the
// login-server client. Main thread only.
#pragma once

#include "net/tcp_client.h"

class CLoginApp {
 public:
  // The whole life of the application; returns the process exit code.
  int InitInstance(int argc, char** argv);

  TcpClient tcp_client;
};

// The one application object, constructed during static initialisation.
CLoginApp& TheApp();
