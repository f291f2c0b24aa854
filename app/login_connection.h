// The login-server connection as the page sees it: the four methods, the
// connection timer, and the client's events turned into page-function calls
// ("OnLoginEvent" with the event's number, "OnLoginProfile",
// "OnLoginMessage" with "type,text"). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "local/code_page.h"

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
                  std::unique_ptr<TcpClient> client = nullptr);
  ~LoginConnection();
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  TcpClient& client() { return *client_; }
  // The code page of the texts both ways (none: UTF-8). `warn` hears, once
  // per connection attempt, that the server sent bytes not valid in it.
  void SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn);

 private:
  void OnEvent(LoginEvent e);
  std::string FromServer(std::string_view bytes);

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  std::unique_ptr<TcpClient> client_;
  platform::Timer timer_;
  local::CodePage code_page_;
  std::function<void(std::string_view)> warn_;
  bool warned_ = false;  // of this connection's invalid bytes
};
