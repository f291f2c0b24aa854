// The login-server client: the launcher's one asynchronous TCP connection,
// carrying length-framed messages through its BinaryStream.
//
// Main thread only. The client reports to its owner through Hooks: every
// connection event and every received message is one synchronous call, made
// after the state has changed, so a handler that reads the state sees the
// new one. Handlers may call back into the client (connect, disconnect, send)
// from inside any hook. The client reads the messages itself: the first one
// after each attempt is the profile, every later one a typed message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "net/binary_stream.h"
#include "net/login_message.h"
#include "platform/os/async_socket.h"

namespace net {

// The connection's state, numbered as the page reads it (GetLoginServerState).
enum class LoginServerState : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };

// Connection events, numbered as the page hears them.
enum class LoginEvent : int { kConnected = 1, kClosed = 2, kFailed = 4 };

// Why a connection ended with event "2", for the log.
enum class CloseCause {
  kNone,
  kByServer,       // the server closed it
  kFrameTooLarge,  // a frame longer than the receive limit
  kMalformed,      // a frame or message that could not be read
  kUnsendable,     // a message the launcher could not frame
};
const char* CloseCauseText(CloseCause cause);

class TcpClient : private NetworkConnection, private platform::AsyncSocket::Handler {
 public:
  static constexpr int32_t kStreamInitialSize = 0x20000;
  static constexpr int32_t kStreamLimit = 0x80000;
  // An attempt still pending after this long ends as a failed connect; a
  // blocking connect waits no longer.
  static constexpr int kConnectLimitMs = 10000;

  // A received text may be this long with its "type," prefix and a NUL.
  static constexpr int32_t kTextLimit = 0x100000;

  // One turn of the loop delivers at most this many messages, or for about
  // this long; the rest follows on later turns, in order, after the loop's
  // other sources (the window, the page, worker reports) had theirs. A
  // server that sends faster than the page reads cannot keep the loop.
  static constexpr int kBatchMessages = 64;
  static constexpr int kBatchMs = 5;

  // What the client needs of its owner. Unset hooks do nothing.
  struct Hooks {
    // Each returns once the event has been handled. Texts are UTF-8 as the
    // server sent them and live only during the call.
    std::function<void(LoginEvent)> on_event;
    std::function<void(std::string_view text)> on_profile;
    std::function<void(uint8_t type, std::string_view text)> on_message;
    // A blocking connect came up: the page hears "1" inside the call. What
    // this throws leaves ConnectLoginServer (the connection stays up).
    std::function<void()> blocking_connected;
    // The connection timer (50 ms, calling OnTimer); starting replaces it.
    std::function<void()> start_timer;
    std::function<void()> stop_timer;
  };

  using SocketFactory =
      std::function<std::unique_ptr<platform::AsyncSocket>(platform::AsyncSocket::Handler*)>;

  // On the real TCP socket; `loop` must outlive the client.
  explicit TcpClient(platform::EventLoop& loop);
  // On a socket of the factory's making (tests: platform::SimSocket). With a
  // loop, deliveries come in turns (kBatchMessages); without, each read
  // notification delivers all it reads.
  explicit TcpClient(const SocketFactory& make_socket, platform::EventLoop* loop = nullptr);
  ~TcpClient() override;

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Starts an attempt unless one is under way or up. Non-blocking: FALSE at
  // once; the outcome arrives as an event (also a failure at once, then with
  // the last error set). Blocking: TRUE when connected.
  bool ConnectLoginServer(const char* host, int32_t port, bool blocking);
  // Closes an open connection (no event) and stops the connection timer. A
  // pending attempt goes on and is reported.
  void DisconnectLoginServer();
  // Changes before the matching event is reported.
  LoginServerState state() const { return state_; }
  // The state as the page reads it, 0 to 3.
  int32_t GetLoginServerState() const { return int32_t(state_); }
  // One login message: the type's low byte and the text. FALSE, sending
  // nothing, unless connected.
  bool RequestLoginMsg(int32_t type, const char* text);
  // A tick of the connection timer: keeps the notifications selected.
  void OnTimer();

  // Ends the connection as the peer closing it would: event "2". From the
  // stream, it could not frame what it was given or read what came.
  void CloseConnection() override {
    if (close_cause_ == CloseCause::kNone)
      close_cause_ = sending_ ? CloseCause::kUnsendable : CloseCause::kMalformed;
    EndConnection(0);
  }
  // Why the last connection ended with event "2" (read in the event).
  CloseCause close_cause() const { return close_cause_; }

  // Why the last ConnectLoginServer returned false (the socket's would-block
  // code while an attempt is pending), or why the last attempt or connection
  // failed (event 4); 0 when neither.
  int last_error() const { return last_error_; }

  // Bytes waiting to be sent, and the receive buffer's size.
  int32_t queued_send_bytes() const;
  int32_t receive_capacity() const;

 private:
  // ---- NetworkConnection ----
  void NotifySend() override;
  void PumpReceive() override;
  void OnMessage() override;
  bool PauseDelivery() override;

  // ---- socket notifications ----
  void OnConnect(int error) override;
  void OnClose(int error) override;
  void OnReceive(int error) override { PumpReceive(); }
  void SendQueued();
  void OnSend(int error) override;

  void EndConnection(int error);
  void Fail(int error);  // a failed attempt or a broken connection: event 4
  void StopResume();
  void SendEvent(LoginEvent e) {
    if (hooks_.on_event) hooks_.on_event(e);
  }

  std::unique_ptr<BinaryStream> own_stream_;
  std::unique_ptr<platform::AsyncSocket> socket_;
  Hooks hooks_;
  bool timer_running_ = false;
  uint32_t attempt_ = 0;  // counts attempts, so loops can tell theirs has ended
  LoginServerState state_ = LoginServerState::kIdle;
  ReceivePhase receive_phase_ = ReceivePhase::kProfile;
  int last_error_ = 0;
  CloseCause close_cause_ = CloseCause::kNone;
  bool sending_ = false;  // framing a message of the page's

  // The receive loop's turns: the rest of a spent batch is posted to the
  // loop's queue, behind what waits there already (worker reports, held
  // ticks), so each of those has its turn first, and obeys the hold.
  platform::EventLoop* loop_ = nullptr;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  bool resume_pending_ = false;
  uint64_t resume_seq_ = 0;  // the posted resume that counts; bumped by every end
  bool pumping_ = false;
  int batch_left_ = 0;
  std::chrono::steady_clock::time_point batch_end_;
  bool batch_spent_ = false;
};

}  // namespace net
