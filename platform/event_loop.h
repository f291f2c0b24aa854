// The main thread's event loop: what the Windows message loop gave the
// launcher (socket notifications, timers, messages sent by workers), as one
// object passed to whoever needs it.
//
// One EventLoop runs on the GLib default main context, which the GTK main
// loop iterates on the thread that made it (the main thread). Objects here
// are created, used and destroyed on that thread unless a function says it
// may be called from another. Not for work that blocks: a handler that waits
// stalls the window.
//
// The hold: while the host waits for the page (a page function is running),
// the host's own sources must not start a second delivery. A HoldScope marks
// such a wait. Meanwhile fd watches are not polled and timer ticks and worker
// sends stay queued; nothing is dropped. When the hold ends (the last
// HoldScope, or an UnholdScope lifts it), the queued ticks and sends run in
// the order they arrived and the watches are polled again. Sources made with `obeys_hold = false` (the page channel) and
// WebKit's own sources keep running.
//
// An UnholdScope (a modal box opened inside a page call) lifts the holds that
// are open when it begins, for its lifetime; a hold that begins inside it
// holds (a delivery made from the box waits for its page function like any
// other). So the loop is held while some hold is open that began after every
// unhold still open. Scopes may end in any order (a run's hold ends when the
// page says so, also while a box is open): each one takes back only itself,
// and the loop stops the program rather than take back one that is not open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {

class FdWatch;
class Timer;

class EventLoop {
 public:
  // The calling thread becomes the loop's thread.
  EventLoop();
  // Sends still waiting are released unrun; later sends are refused.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread.
  bool IsLoopThread() const;

  // Runs one iteration; host sources obey the hold. Returns whether anything
  // was dispatched.
  bool Iterate(bool may_block);
  // The modal run of the main window: returns after Quit, also when Quit is
  // called from inside a nested loop (a message box).
  void Run();
  void Quit();

  bool held() const { return held_; }

  // Queues fn behind everything already queued; safe from any thread.
  void Post(std::function<void()> fn);
  // Runs fn on a later turn whatever the hold: for the loop's own plumbing
  // (the page channel), never for the host's events. Loop thread only.
  void PostUnheld(std::function<void()> fn);

  struct Queue;  // shared with the dispatches that outlive a Part

 private:
  friend class HoldScope;
  friend class UnholdScope;
  friend class FdWatch;
  friend class Timer;
  friend class Dispatch;

  // Each returns the scope's place in the order scopes began; End takes
  // back exactly that one.
  uint64_t BeginHold();
  void EndHold(uint64_t scope);
  uint64_t BeginUnhold();
  void EndUnhold(uint64_t scope);
  // Recomputes held() and, where it changed, tells the watches.
  void Rejudge();

  std::shared_ptr<Queue> queue_;
  std::thread::id loop_thread_;
  uint64_t scopes_begun_ = 0;
  // The scopes open now, oldest first (so in rising order).
  std::vector<uint64_t> holds_;
  std::vector<uint64_t> unholds_;
  bool held_ = false;
  std::vector<FdWatch*> watches_;
  void* modal_loop_ = nullptr;  // the GMainLoop of the innermost Run
};

class HoldScope {
 public:
  explicit HoldScope(EventLoop& loop) : loop_(loop), scope_(loop.BeginHold()) {}
  ~HoldScope() { loop_.EndHold(scope_); }
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;

 private:
  EventLoop& loop_;
  const uint64_t scope_;
};

// Lifts the holds open when it begins, for its lifetime: a modal box opened
// from inside a page call pumps the host's events, as the original's box loop
// did (what they deliver reaches the page nested inside that call). Holds
// that begin inside it hold.
class UnholdScope {
 public:
  explicit UnholdScope(EventLoop& loop) : loop_(loop), scope_(loop.BeginUnhold()) {}
  ~UnholdScope() { loop_.EndUnhold(scope_); }
  UnholdScope(const UnholdScope&) = delete;
  UnholdScope& operator=(const UnholdScope&) = delete;

 private:
  EventLoop& loop_;
  const uint64_t scope_;
};

// A watch on one file descriptor. The callback gets the ready conditions; the
// watch may be destroyed from inside its own callback. The loop must outlive it.
class FdWatch {
 public:
  enum : unsigned { kReadable = 1, kWritable = 2, kHangup = 4, kError = 8 };
  using Callback = std::function<void(unsigned ready)>;

  struct Options {
    bool obeys_hold = true;  // false: keeps running while the host waits on the page
    bool recursive = false;  // may be dispatched again from inside its own callback
  };
  FdWatch(EventLoop& loop, int fd, unsigned interest, Callback callback)
      : FdWatch(loop, fd, interest, std::move(callback), Options()) {}
  FdWatch(EventLoop& loop, int fd, unsigned interest, Callback callback, Options options);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // kReadable / kWritable; hang-up and errors are always reported.
  void SetInterest(unsigned interest);
  unsigned interest() const { return interest_; }
  int fd() const { return fd_; }

 private:
  friend class EventLoop;
  struct Source;
  static int DispatchSource(void* source);
  void Apply();  // pushes the interest (or, while held, none) to GLib
  void Dispatch();

  EventLoop& loop_;
  int fd_;
  unsigned interest_;
  Callback callback_;
  Options options_;
  Source* source_;
  void* tag_;
};

// A timer on the loop: repeating (a period) or single shot (a deadline).
// Ticks that fall due while the hold is on wait in the loop's queue, one
// pending tick at most (as WM_TIMER); a stopped or destroyed timer never
// fires, not even a tick that was already queued. A timer made with
// `obeys_hold = false` ticks whatever the hold, for the loop's own plumbing
// (the page channel), never for the host's events.
class Timer {
 public:
  Timer(EventLoop& loop, std::function<void()> on_tick, bool obeys_hold = true);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starting a running timer restarts it with the new interval.
  void StartRepeating(unsigned interval_ms);
  void StartOnce(unsigned delay_ms);
  void Stop();
  bool running() const { return source_ != nullptr; }

 private:
  struct Tick;
  void Start(unsigned ms, bool repeating);
  void Fire();

  EventLoop& loop_;
  std::function<void()> on_tick_;
  bool obeys_hold_;
  void* source_ = nullptr;  // GSource*
  bool repeating_ = false;
  bool queued_ = false;
  std::shared_ptr<Timer*> self_;  // lets queued ticks see a dead timer
};

// A Part's way in from its worker threads (the stand-in for SendMessage).
// Workers hold a Sender; once the Dispatch is gone (its Part has ended), a
// waiting send is released unrun and later sends are refused.
class Dispatch {
 public:
  explicit Dispatch(EventLoop& loop);
  ~Dispatch();
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  struct State;
  // Copyable; any thread.
  class Sender {
   public:
    Sender() = default;
    // Runs fn on the loop's thread and returns once it has returned; on the
    // loop's thread fn runs at once. False, fn unrun, when the dispatch has
    // closed (also while the send waits).
    bool Send(std::function<void()> fn) const;

   private:
    friend class Dispatch;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };
  Sender sender() const { return Sender(state_); }
  // Closes early: what `~Dispatch` does.
  void Close();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
