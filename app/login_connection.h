// The login-server connection as the page sees it: the four methods, the
// connection timer, and the client's events turned into page-function calls
// ("OnLoginEvent" with the event's number, "OnLoginProfile",
// "OnLoginMessage" with "type,text"). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "local/code_page.h"

#include "bridge/dispatcher.h"
#include "net/tcp_client.h"
#include "platform/event_loop.h"
#include "platform/status.h"

class PageSink;

class LauncherLog;

class LoginConnection {
 public:
  static constexpr unsigned kConnectionTimerMs = 50;

  // Registers its rows with `dispatcher` for as long as it lives; `sink`,
  // `dispatcher` and `loop` must outlive it. `client` (tests: one on a scripted socket) is owned;
  // without one the Part makes a client on a real socket.
  // `log` (may be null) hears why a connection failed or ended, with the
  // server's address, never a message's text.
  LoginConnection(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                  std::unique_ptr<net::TcpClient> client = nullptr, LauncherLog* log = nullptr);
  ~LoginConnection();
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  net::TcpClient& client() { return *client_; }
  // The code page of the texts both ways (none: UTF-8). `warn` hears, once
  // per connection attempt, that the server sent bytes not valid in it.
  void SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn);

 private:
  void OnEvent(net::LoginEvent e);
  void NoteEnd(net::LoginEvent e);
  std::string FromServer(std::string_view bytes);
  // The same, appended to *out.
  void FromServerTo(std::string_view bytes, std::string* out);
  // Why the client's last attempt failed; ok when the system named no reason.
  platform::Status ClientFailure() const;

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  LauncherLog* log_;
  std::string server_;  // "host:port" of the last attempt
  std::unique_ptr<net::TcpClient> client_;
  platform::Timer timer_;
  local::CodePage code_page_;
  std::function<void(std::string_view)> warn_;
  bool warned_ = false;  // of this connection's invalid bytes
  // A message's text for the page, kept for the next one: a server that
  // sends large texts mostly sends more, and a fresh buffer costs its page
  // faults every time. Empty while a delivery uses it.
  std::string page_text_;
  bridge::Registration registration_;  // last: its handlers use the rest
};
