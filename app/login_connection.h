// The login-server connection as the page sees it: the four methods, the
// connection timer, and the client's events turned into page-function calls
// ("OnLoginEvent" with the event's number, "OnLoginProfile",
// "OnLoginMessage" with "type,text"). Main thread only.
#pragma once

#include <memory>

#include "net/tcp_client.h"
#include "platform/event_loop.h"

class PageSink;
namespace bridge {
class Dispatcher;
}

class LoginConnection {
 public:
  static constexpr unsigned kConnectionTimerMs = 50;

  // Registers its methods with `dispatcher`; `sink`, `dispatcher` and `loop`
  // must outlive it. `client` (tests: one on a scripted socket) is owned;
  // without one the Part makes a client on a real socket.
  LoginConnection(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                  std::unique_ptr<net::TcpClient> client = nullptr);
  ~LoginConnection();
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  net::TcpClient& client() { return *client_; }

 private:
  void OnEvent(net::LoginEvent e);

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  std::unique_ptr<net::TcpClient> client_;
  platform::Timer timer_;
};
