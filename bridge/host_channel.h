// The host's end of the page channel. Main thread only.
//
// Calls from the page are handled at once, also while the host itself waits
// for the page inside Invoke (that is how a page function may call methods,
// and how the one race — a top-level INVOKE crossing a top-level CALL — ends).
// While Invoke waits, the main context keeps running for WebKit. What the
// channel sees (a new or lost peer, the calls, the invokes, a run's end) it
// reports to the page session, which holds the host's own sources while the
// page runs (bridge/page_session.h).
//
// A peer is accepted only if it runs as our uid and presents a token handed
// out with NewPeerInit(); each token serves one web process. Until then it
// is a stranger: at most kMaxStrangers wait at once (others wait in the
// listen queue), each is closed after kHelloLimitMs, and nothing is read
// from one beyond a hello's size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel_protocol.h"
#include "bridge/startup_data.h"

namespace platform {
class EventLoop;
class FdWatch;
class Timer;
}

namespace bridge {

class PageSession;

class HostChannel {
 public:
  static constexpr size_t kMaxStrangers = 4;
  static constexpr unsigned kHelloLimitMs = 2000;
  // Accepting pauses this long when the process is out of descriptors.
  static constexpr unsigned kAcceptPauseMs = 250;

  // Handles one CALL; throws ScriptError (or any std::exception) for a
  // script error in the page.
  using CallHandler = std::function<Value(int method, const std::vector<Value>& args)>;

  // `loop` and `session` must outlive the channel. A result or a delivery
  // that would not fit in `max_message` fails on its own, never sent.
  HostChannel(platform::EventLoop& loop, PageSession& session, CallHandler handler,
              uint32_t max_message = kMaxMessageBytes);
  ~HostChannel();
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  // Opens the channel's socket; a failure says why.
  platform::Status Listen();
  // Start-up data for one new web process: the address and a fresh token
  // (the owner adds the rest).
  StartupData NewPeerInit();

  bool connected() const { return peer_fd_ >= 0; }
  // Runs the loop until a peer has said hello (or the time is up). For
  // tests and tools: the window never waits.
  bool WaitForPeer(int timeout_ms);
  // Forgets the current peer (its web process is gone).
  void DropPeer();

  // Calls the page function `name` with `text` (UTF-8) and waits for it.
  // kOk fills *result with the function's value as text; kScriptError with
  // the error's description, or with why a text too large for the channel
  // was not sent.
  InvokeStatus Invoke(const std::string& name, std::string_view text, std::string* result);

 private:
  struct Pending;
  void OnAccept();
  void SetAccepting(bool on);
  void OnPendingReadable(Pending* p);
  void ClosePending(Pending* p);
  void OnHelloDeadline();
  void ArmHelloDeadline();
  void OnPeerReadable();
  bool ReadPeer();
  // Reads what the page sends next, waiting briefly on the channel alone;
  // whether anything came.
  bool AwaitNext();
  // Inside a wait: one turn of the loop, where none was taken for a while.
  void TurnLoopIfDue();
  void ProcessTopLevel();
  // Serves what waits in the decoder from the loop.
  void ContinueLater();
  void HandleCall(const Message& call);
  bool Send(const Message& m);
  bool SendBytes(std::string_view head, std::string_view tail);

  platform::EventLoop& loop_;
  PageSession& session_;
  CallHandler handler_;
  uint32_t max_message_;
  int listen_fd_ = -1;
  std::string address_;
  std::unique_ptr<platform::FdWatch> listen_watch_;  // null while accepting pauses
  std::unique_ptr<platform::Timer> accept_pause_;
  std::unique_ptr<platform::Timer> hello_deadline_;
  std::set<std::string> tokens_;  // handed out, not yet used
  std::vector<std::unique_ptr<Pending>> pending_;  // strangers, oldest first

  int peer_fd_ = -1;
  uint64_t generation_ = 0;  // bumps with every new or dropped peer
  std::unique_ptr<platform::FdWatch> peer_watch_;
  Decoder in_;
  // The top level's last call, its texts' storage kept for the next one
  // until the run ends; empty while a top-level pass uses it.
  Message kept_;
  // A large string result's storage once sent, for the next invoke's result
  // text to be read into (at most kKeptBufferBytes).
  std::string spare_text_;
  uint32_t next_id_ = 1;
  std::string out_;
  std::chrono::steady_clock::time_point last_turn_;  // of the loop, taken inside a wait
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bridge
