// The page session: the host's view of the page's document and of where host
// and page stand in their shared call stack, and the one place that decides
// whether the host's own events (login socket, timers, worker reports) are
// held. Main thread only.
//
// WebKit tells it about the main frame (OnLoadStarted, OnLoadCommitted,
// OnWebProcessGone); the page channel about its peer and the calls (OnPeer,
// OnPeerLost, CallScope, InvokeScope, OnRunEnded). The document's states:
//
//                       load started
//       +------------------------------------------+
//       v                                          |
//  +-------------+  commit, extension there   +----------+
//  | kNoDocument | -------------------------> |  kReady  | <-----------------+
//  +-------------+                            +----------+                   |
//     |     |                                   ^      |                     |
//     |     | commit, no             its hello  |      | web process gone,   |
//     |     | extension yet                     |      | or a delivery finds |
//     |     v                                   |      v the peer gone       |
//     |  +----------+ --------------------------+   +----------+  commit,    |
//     |  |          | --- load started, ----------> |          |  extension  |
//     |  | kLoading |     web process gone          | kCrashed |  there      |
//     |  |          | <-- commit, no extension yet- |          | ------------+
//     |  +----------+                               +----------+
//     |                                                  ^
//     +-------------------- web process gone ------------+
//
// In words: a commit leads to kReady when the extension is connected, else to
// kLoading; a load started to kNoDocument, or to kCrashed while a document is
// awaited; the web process gone to kCrashed from anywhere; the extension's
// hello from kLoading to kReady, and elsewhere only brings the peer.
//
// kCrashed: the document is lost and events wait for the next one (its hello
// and a load started change nothing). kLoading: committed, its extension not
// yet connected; after kExtensionLimitMs without it, on_extension_missing.
//
// Nested in them, while a peer is connected (in practice in kReady):
//
//      kReady ---- a page run's first CALL ----> kInRun ---- RUN_ENDED, peer gone ----> back
//      any ------- the host invokes the page --> kInInvoke -- its result, peer gone --> back
//
// A CALL made inside an invoke is part of the invoke and starts no run; an
// invoke made from a run's CALL nests inside kInRun. state() names the
// innermost.
//
// Held (Holds()): kLoading, kCrashed, kInRun, kInInvoke. What an event for the
// page meets (Admit()): kReady, or a run or invoke nested in it: delivered;
// kNoDocument: dropped with a box; kLoading, kCrashed: it waits for kReady, and
// then for the new document's first run to end unless it comes from inside
// one of that run's calls.
//
// Each reason holds on a platform::HoldScope of its own, taken when the reason
// begins: a box open meanwhile (platform::UnholdScope) lifts only the holds
// older than itself, so a delivery made from the box still waits for its page
// function alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace bridge {

class PageSession {
 public:
  enum class State { kNoDocument, kLoading, kReady, kInRun, kInInvoke, kCrashed };
  // The extension says hello as its web process starts, before any page.
  static constexpr unsigned kExtensionLimitMs = 10000;
  // More crashes than this within kCrashWindow, and the page is not loaded again.
  static constexpr int kCrashesAllowed = 3;
  static constexpr std::chrono::seconds kCrashWindow{30};

  // `loop` must outlive the session, and the session the channel that
  // reports to it.
  explicit PageSession(platform::EventLoop& loop, unsigned extension_limit_ms = kExtensionLimitMs);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  // ---- The main frame, as WebKit reports it ----
  void OnLoadStarted();
  void OnLoadCommitted();
  // The web process is gone, and with it the channel's peer (drop it there
  // too); whether to load the page again: false once it keeps crashing, and
  // events then wait for good.
  bool OnWebProcessGone(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // In kLoading for kExtensionLimitMs; runs whatever the hold.
  std::function<void()> on_extension_missing;

  // ---- The page channel ----
  // A new peer said hello / the peer is gone (a run of it has ended).
  void OnPeer();
  void OnPeerLost();
  // The page says its script run has returned.
  void OnRunEnded();

  // The host handles the page's CALL `id`. Outside a run and any invoke it is
  // a page run's first call, and the run lasts until OnRunEnded.
  class CallScope {
   public:
    CallScope(PageSession& session, uint32_t id) : session_(session) {
      // A call made inside an invoke belongs to the run that the invoke's
      // own hold covers: that run has ended when its result comes.
      if (!session_.in_run_ && session_.invokes_ == 0) session_.BeginRun();
      session_.calls_.push_back(id);
    }
    ~CallScope() { session_.calls_.pop_back(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    PageSession& session_;
  };
  // The host waits for a page function it invoked.
  class InvokeScope {
   public:
    explicit InvokeScope(PageSession& session);
    ~InvokeScope();
    InvokeScope(const InvokeScope&) = delete;
    InvokeScope& operator=(const InvokeScope&) = delete;

   private:
    PageSession& session_;
    platform::HoldScope hold_;
  };

  // ---- The state, and what follows from it ----
  State state() const;
  // Whether the page holds the host's events now: the one decision. The
  // awaited document and the run each hold on their own HoldScope, and each
  // invoke on its scope's.
  bool Holds() const;
  // The page's document and its extension are there (kReady or nested in it).
  bool ready() const { return document_ == State::kReady; }
  bool in_run() const { return in_run_; }
  bool invoking() const { return invokes_ > 0; }
  // The page call being handled now (0 at top level), and calls plus invokes
  // under way.
  uint32_t current_call() const { return calls_.empty() ? 0 : calls_.back(); }
  int depth() const { return int(calls_.size()) + invokes_; }
  // Whether the page's next message may be awaited on the channel alone,
  // without turning the loop: only once the document is ready, since before
  // that the loop must turn between two calls of a run to learn that it is.
  bool may_await_on_channel() const { return ready() && peer_; }

  enum class Admission {
    kDeliver,     // call the page function
    kNoDocument,  // none, and none awaited: the event is lost (with a box)
    kGone,        // waited, and the document did not come back
  };
  // What an event for the page meets now. An awaited document is waited for
  // here, turning the loop with the host's events held, until it is ready or
  // `ending` says the launcher ends.
  Admission Admit(const std::function<bool()>& ending);

 private:
  bool Awaited() const { return document_ == State::kLoading || document_ == State::kCrashed; }
  void SetDocument(State document);
  void BeginRun();
  // Takes and lifts the holds of the document and the run to match the state.
  void Update();

  platform::EventLoop& loop_;
  const unsigned extension_limit_ms_;
  State document_ = State::kNoDocument;  // one of the four document states
  bool peer_ = false;
  bool in_run_ = false;
  int invokes_ = 0;
  std::vector<uint32_t> calls_;  // page calls being handled, innermost last
  std::unique_ptr<platform::HoldScope> document_hold_;
  std::unique_ptr<platform::HoldScope> run_hold_;
  std::unique_ptr<platform::Timer> extension_timer_;
  int crashes_ = 0;
  std::chrono::steady_clock::time_point last_crash_;
};

const char* StateName(PageSession::State state);

}  // namespace bridge
