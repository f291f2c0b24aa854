// Placeholder until the login-server client lands.
#pragma once

#include <cstdint>

enum LoginServerState : int32_t { Idle = 0, Connecting = 1, Connected = 2, Closed = 3 };

class TcpClient {
 public:
  LoginServerState state = Idle;
};
