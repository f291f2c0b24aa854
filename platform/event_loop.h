// The main thread's event sources: what the Windows message loop gave the
// launcher (socket notifications, window timers, messages sent by workers).
//
// Everything here runs on the GLib default main context, which the GTK main
// loop iterates on the main thread. Objects are created, used and destroyed on
// the main thread unless a function says it may be called from another.
//
// The hold: while the host waits for the page (a page function is running),
// the host's own sources must not start a second delivery. A HoldScope marks
// such a wait. Meanwhile fd watches are not polled and timer ticks and worker
// sends stay queued; nothing is dropped. When the last HoldScope ends, the
// queued ticks and sends run in the order they arrived and the watches are
// polled again. WebKit's own sources are not host sources and keep running.
#pragma once

#include <functional>
#include <map>
#include <memory>

namespace platform {

// Records the calling thread as the main thread. Called once by start-up
// (and by test fixtures) before any source exists.
void InitMainThread();
bool IsMainThread();

// Runs one iteration of the main context; host sources obey the hold.
// Returns whether anything was dispatched.
bool IterateMainContext(bool may_block);

// The modal run of the main window: Run returns after Quit, also when Quit
// is called from inside a nested loop (a message box).
void RunMainLoop();
void QuitMainLoop();

class HoldScope {
 public:
  HoldScope();
  ~HoldScope();
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;
  static bool Held();
};

// A watch on one file descriptor. The callback gets the ready conditions; the
// watch may be destroyed from inside its own callback.
class FdWatch {
 public:
  enum : unsigned { kReadable = 1, kWritable = 2, kHangup = 4, kError = 8 };
  using Callback = std::function<void(unsigned ready)>;

  struct Options {
    bool obeys_hold = true;  // false: keeps running while the host waits on the page
    bool recursive = false;  // may be dispatched again from inside its own callback
  };
  FdWatch(int fd, unsigned interest, Callback callback) : FdWatch(fd, interest, std::move(callback), Options()) {}
  FdWatch(int fd, unsigned interest, Callback callback, Options options);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

  // kReadable / kWritable; hang-up and errors are always reported.
  void SetInterest(unsigned interest);
  unsigned interest() const { return interest_; }
  int fd() const { return fd_; }
  bool obeys_hold() const { return options_.obeys_hold; }

  struct Source;    // the GSource behind the watch
  void Apply();     // pushes the interest (or, while held, none) to GLib
  void Dispatch();  // called by the source when the fd is ready

 private:
  int fd_;
  unsigned interest_;
  Callback callback_;
  Options options_;
  Source* source_;
  void* tag_;
};

// The window timers of one window (SetTimer / KillTimer): each timer has an
// id and a period; setting an id that runs already replaces it. Ticks that
// fall due while the hold is on are kept as one pending tick per id.
class WindowTimers {
 public:
  using Callback = std::function<void(unsigned id)>;

  explicit WindowTimers(Callback on_tick);
  ~WindowTimers();
  WindowTimers(const WindowTimers&) = delete;
  WindowTimers& operator=(const WindowTimers&) = delete;

  // Returns the id (never 0 for a started timer).
  unsigned Set(unsigned id, unsigned interval_ms);
  bool Kill(unsigned id);
  bool IsRunning(unsigned id) const { return timers_.count(id) != 0; }

 private:
  struct Timer;
  void Tick(unsigned id);
  Callback on_tick_;
  std::map<unsigned, std::unique_ptr<Timer>> timers_;
  std::shared_ptr<WindowTimers*> self_;  // lets queued ticks see a dead owner
};

// Worker threads -> main thread.
//
// SendToMain runs fn on the main thread and returns after fn has returned
// (the stand-in for SendMessage). Safe to call from any thread; on the main
// thread fn runs at once. Returns false, without running fn, when the main
// dispatch is closed or closes while the send waits.
bool SendToMain(std::function<void()> fn);
// PostToMain queues fn and returns at once; safe to call from any thread.
void PostToMain(std::function<void()> fn);
// The dispatch is open from InitMainThread until CloseMainDispatch (called
// when the main window goes away). OpenMainDispatch reopens it (tests).
void CloseMainDispatch();
void OpenMainDispatch();

}  // namespace platform
