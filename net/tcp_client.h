// The login-server client: the launcher's one asynchronous TCP connection,
// carrying length-framed messages through its BinaryStream.
//
// Main thread only. The client reports to the main window through Hooks: every
// connection event (and every received message) is one synchronous
// `send_event` call, made after `state` has changed, so a handler that reads
// the state sees the new one. Handlers may call back into the client
// (connect, disconnect, send) from inside any hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/binary_stream.h"
#include "platform/async_socket.h"

enum LoginServerState : int32_t { Idle = 0, Connecting = 1, Connected = 2, Closed = 3 };

class TcpClient : public NetworkConnection, private platform::AsyncSocket::Handler {
 public:
  // Codes of `send_event` (WM_SOCKET_EVENT).
  enum Event : int { kEventConnected = 1, kEventClosed = 2, kEventMessage = 3, kEventFailed = 4 };

  static constexpr int32_t kStreamInitialSize = 0x20000;
  static constexpr int32_t kStreamLimit = 0x80000;
  // An attempt still pending after this long ends as a failed connect; a
  // blocking connect waits no longer.
  static constexpr int kConnectLimitMs = 10000;

  // What the client needs of the main window. Unset hooks do nothing.
  struct Hooks {
    // A connection event or kEventMessage; returns once it has been handled.
    // For kEventMessage the message waits under the stream's read cursor.
    std::function<void(int code)> send_event;
    // A connection attempt starts: the next message is the profile again.
    std::function<void()> begin_attempt;
    // A blocking connect came up: the page hears "1" inside the call. What
    // this throws leaves ConnectLoginServer (the connection stays up).
    std::function<void()> blocking_connected;
    // The connection timer (50 ms, calling OnTimer); starting replaces it.
    std::function<void()> start_timer;
    std::function<void()> stop_timer;
  };

  using SocketFactory =
      std::function<std::unique_ptr<platform::AsyncSocket>(platform::AsyncSocket::Handler*)>;

  // On the real TCP socket.
  TcpClient();
  // On a socket of the factory's making (tests: platform::SimSocket).
  explicit TcpClient(const SocketFactory& make_socket);
  ~TcpClient() override;

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Starts an attempt unless one is under way or up. Non-blocking: FALSE at
  // once; the outcome arrives as an event (also a failure at once, then with
  // the last error set). Blocking: TRUE when connected.
  bool ConnectLoginServer(const char* host, int32_t port, bool blocking);
  // Closes an open connection (no event) and stops the connection timer. A
  // pending attempt goes on and is reported.
  void DisconnectLoginServer();
  int32_t GetLoginServerState() const { return state; }
  // One login message: the type's low byte and the text. FALSE, sending
  // nothing, unless connected.
  bool RequestLoginMsg(int32_t type, const char* text);
  // A tick of the connection timer: keeps the notifications selected.
  void OnTimer();

  // ---- NetworkConnection ----
  void NotifySend() override;
  void PumpReceive() override;
  void CloseConnection() override { OnClose(0); }
  void OnMessage() override;

  LoginServerState state = Idle;

 private:
  // ---- socket notifications ----
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnReceive(int error) override { PumpReceive(); }
  void OnSend(int error) override;

  void Fail(int error);  // a failed attempt or a broken connection: event 4
  void SendEvent(int code) {
    if (hooks_.send_event) hooks_.send_event(code);
  }

  std::unique_ptr<BinaryStream> own_stream_;
  std::unique_ptr<platform::AsyncSocket> socket_;
  Hooks hooks_;
  bool timer_running_ = false;
  uint32_t attempt_ = 0;  // counts attempts, so loops can tell theirs has ended
};
