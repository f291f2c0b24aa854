// The host's end of the page channel. Main thread only.
//
// Calls from the page are handled at once, also while the host itself waits
// for the page inside Invoke (that is how a page function may call methods,
// and how the one race — a top-level INVOKE crossing a top-level CALL — ends).
// While Invoke waits, the main context keeps running for WebKit, but the
// host's own sources are held (platform::HoldScope on the loop). They are
// held too from the first CALL of a page script run until the page says the
// run has ended (RUN_ENDED), so no event comes in between two calls of one
// run.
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
class HoldScope;
class Timer;
}

namespace bridge {

class HostChannel {
 public:
  static constexpr size_t kMaxStrangers = 4;
  static constexpr unsigned kHelloLimitMs = 2000;
  // Accepting pauses this long when the process is out of descriptors.
  static constexpr unsigned kAcceptPauseMs = 250;

  // Handles one CALL; throws ScriptError (or any std::exception) for a
  // script error in the page.
  using CallHandler = std::function<Value(int method, const std::vector<Value>& args)>;

  // `loop` must outlive the channel. A result or a delivery that would not
  // fit in `max_message` fails on its own, never sent.
  HostChannel(platform::EventLoop& loop, CallHandler handler, uint32_t max_message = kMaxMessageBytes);
  ~HostChannel();
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  bool Listen(std::string* error);
  // Start-up data for one new web process: the address and a fresh token
  // (the owner adds the rest).
  StartupData NewPeerInit();

  bool connected() const { return peer_fd_ >= 0; }
  // A page script run that has called the host is still running.
  bool in_page_run() const { return run_hold_ != nullptr; }
  // Called once a new peer has said hello, from the channel's own source.
  std::function<void()> on_peer;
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

  // Whether the page's next message may be awaited on the channel alone,
  // without turning the loop. Off until the owner knows the page's document
  // is ready: before that, the loop must turn between two calls of a run to
  // learn that it is.
  void set_await_next(bool on) { await_next_ = on; }

  // The id of the page call being handled now (0 at top level).
  uint32_t current_call() const { return calls_.empty() ? 0 : calls_.back(); }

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
  std::vector<uint32_t> calls_;  // page calls being handled, innermost last
  int waits_ = 0;                // Invoke waits under way
  bool await_next_ = false;
  uint32_t next_id_ = 1;
  std::string out_;
  std::chrono::steady_clock::time_point last_turn_;  // of the loop, taken inside a wait
  // From a page run's first CALL until its RUN_ENDED.
  std::unique_ptr<platform::HoldScope> run_hold_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bridge
