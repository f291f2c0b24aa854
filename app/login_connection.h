// The login-server connection as the page sees it: the four methods, the
// connection timer, and the client's events turned into page-function calls
// ("OnLoginEvent" with the event's number, "OnLoginProfile",
// "OnLoginMessage" with "type,text"). Main thread only.
#pragma once

#include <memory>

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

 private:
  void OnEvent(net::LoginEvent e);
  void NoteEnd(net::LoginEvent e);
  // Why the client's last attempt failed; ok when the system named no reason.
  platform::Status ClientFailure() const;

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  LauncherLog* log_;
  std::string server_;  // "host:port" of the last attempt
  std::unique_ptr<net::TcpClient> client_;
  platform::Timer timer_;
  bridge::Registration registration_;  // last: its handlers use the rest
};
