/*
 * Runs the program's events on GLib's default main context and lets them be held back and
 * released. Posted functions, calls sent by workers and the ticks of held timers share one locked
 * queue, which a custom GSource empties one item per dispatch. A hold stops that queue, empties
 * the poll masks of the file watches that obey it, and turns the ticks of such timers into a
 * single queued one. Workers sleep in Send until their function has run or has been dropped. Apart
 * from Push and Send, the state here is handled without locks and belongs to the loop's thread.
 */
#include "platform/event_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Shared by a sleeping sender and its queued item. `done` ends the wait; `ran` tells a function
// that was run from one that was dropped.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};

void Finish(const std::shared_ptr<Waiter>& w, bool ran) {
  if (!w) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->done = true;
  w->ran = ran;
  w->cv.notify_all();
}

}  // namespace

struct Dispatch::State {
  // Keeps the queue alive after the loop is gone, so a late Send still has a mutex to lock and
  // finds the queue closed.
  std::shared_ptr<EventLoop::Queue> queue;
  std::thread::id loop_thread;
  bool open = true;  // under the queue's lock
};

// One queue for everything that reaches the loop from elsewhere or from held
// timers: order of arrival is order of dispatch.
struct EventLoop::Queue {
  struct Item {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter;           // sends: the worker waits on it
    std::shared_ptr<Dispatch::State> owner;   // sends: dropped once it closes
  };
  struct Source {
    // Must come first: GLib allocates the whole struct and hands back a GSource pointer, which is
    // cast to this type.
    GSource base;
    EventLoop* loop;
  };

  std::mutex mu;
  std::deque<Item> items;
  bool open = true;
  Source* source = nullptr;

  static bool Ready(EventLoop* loop) {
    if (!loop || loop->held()) return false;
    std::lock_guard<std::mutex> lock(loop->queue_->mu);
    return !loop->queue_->items.empty();
  }

  bool Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Checked under the lock that Drop and Close also take, so an item is either refused here or
      // found by them. Otherwise a sender could wait for an item nobody will touch.
      if (!open || (item.owner && !item.owner->open)) return false;
      items.push_back(std::move(item));
    }
    g_main_context_wakeup(nullptr);
    return true;
  }

  // Removes the items of `owner` (all of them when null) and releases their
  // senders unrun.
  void Drop(const Dispatch::State* owner) {
    // Dropped items are moved out and destroyed after the lock is released, since what their
    // functions captured may use the queue as it dies.
    std::deque<Item> dropped;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!owner) {
        open = false;
        dropped.swap(items);
      } else {
        for (auto it = items.begin(); it != items.end();) {
          if (it->owner.get() == owner) {
            dropped.push_back(std::move(*it));
            it = items.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    for (auto& item : dropped) Finish(item.waiter, false);
  }
};

EventLoop::EventLoop() : queue_(std::make_shared<Queue>()) {
  static GSourceFuncs funcs = {
      [](GSource* s, gint* timeout) -> gboolean {
        *timeout = -1;
        // With a timeout of -1 this source does not limit the sleep in poll, so Push and Rejudge
        // have to wake the context themselves.
        return Queue::Ready(reinterpret_cast<Queue::Source*>(s)->loop);
      },
      [](GSource* s) -> gboolean { return Queue::Ready(reinterpret_cast<Queue::Source*>(s)->loop); },
      [](GSource* s, GSourceFunc, gpointer) -> gboolean {
        EventLoop* loop = reinterpret_cast<Queue::Source*>(s)->loop;
        // Asked again because a source dispatched earlier in the same turn may have begun a hold.
        if (!loop || loop->held()) return G_SOURCE_CONTINUE;
        Queue::Item item;
        {
          std::lock_guard<std::mutex> lock(loop->queue_->mu);
          if (loop->queue_->items.empty()) return G_SOURCE_CONTINUE;
          // The item is taken out under the lock but run without it, so it may post or close a
          // Dispatch itself.
          item = std::move(loop->queue_->items.front());
          loop->queue_->items.pop_front();
        }
        // An owner that closed after the item was queued has dropped it; its
        // state only changes on this thread.
        item.fn();
        Finish(item.waiter, true);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  // The source is not marked as recursive, so a nested loop run by an item does not dispatch
  // further items until that item returns.
  queue_->source = reinterpret_cast<Queue::Source*>(g_source_new(&funcs, sizeof(Queue::Source)));
  queue_->source->loop = this;
  g_source_set_name(&queue_->source->base, "zl-main-queue");
  g_source_attach(&queue_->source->base, nullptr);
  loop_thread_ = std::this_thread::get_id();
}

EventLoop::~EventLoop() {
  // Comes first: it closes the queue and wakes the waiting workers, whose Send then returns false.
  queue_->Drop(nullptr);
  queue_->source->loop = nullptr;
  g_source_destroy(&queue_->source->base);
  g_source_unref(&queue_->source->base);
  queue_->source = nullptr;
}

bool EventLoop::IsLoopThread() const { return std::this_thread::get_id() == loop_thread_; }

bool EventLoop::Iterate(bool may_block) { return g_main_context_iteration(nullptr, may_block); }

// Runs may nest. The outer loop is put back afterwards, so Quit ends the innermost one; with none
// running, Quit does nothing and is not remembered.
void EventLoop::Run() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  void* outer = modal_loop_;
  modal_loop_ = loop;
  g_main_loop_run(loop);
  modal_loop_ = outer;
  g_main_loop_unref(loop);
}

void EventLoop::Quit() {
  if (modal_loop_) g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
}

void EventLoop::Post(std::function<void()> fn) { queue_->Push({std::move(fn), nullptr, nullptr}); }

// Goes around the queue, so a hold does not delay it and it has no fixed order against Post.
void EventLoop::PostUnheld(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// A scope ended that is not open: the loop's record of holds is broken, and
// going on would hold the host's events forever or never again.
void TakeBack(std::vector<uint64_t>* open, uint64_t scope, const char* what) {
  // Mostly the newest: scopes end in the order they began, except a run's.
  for (auto it = open->end(); it != open->begin();) {
    if (*--it == scope) {
      open->erase(it);
      return;
    }
  }
  std::fprintf(stderr, "zumra: the event loop ended %s %llu that was not open\n", what,
               static_cast<unsigned long long>(scope));
  std::abort();
}

}  // namespace

uint64_t EventLoop::BeginHold() {
  // Holds and unholds draw on one counter, so their numbers can be compared by age.
  holds_.push_back(++scopes_begun_);
  Rejudge();
  return holds_.back();
}

void EventLoop::EndHold(uint64_t scope) {
  TakeBack(&holds_, scope, "a hold");
  Rejudge();
}

uint64_t EventLoop::BeginUnhold() {
  unholds_.push_back(++scopes_begun_);
  Rejudge();
  return unholds_.back();
}

void EventLoop::EndUnhold(uint64_t scope) {
  TakeBack(&unholds_, scope, "an unhold");
  Rejudge();
}

// The newest open scope decides. With hold 1, unhold 2 and hold 3 open the loop is held; ending 3
// releases it, as 2 is above 1; ending 2 then holds it again.
void EventLoop::Rejudge() {
  // Both lists rise, so the newest of each is its last.
  const bool held = !holds_.empty() && (unholds_.empty() || holds_.back() > unholds_.back());
  if (held == held_) return;
  held_ = held;
  for (FdWatch* w : watches_) w->Apply();
  // What waited may run now: wake a loop that sleeps in poll().
  if (!held_) g_main_context_wakeup(nullptr);
}

// ---- FdWatch ----

struct FdWatch::Source {
  GSource base;
  FdWatch* owner;
};

FdWatch::FdWatch(EventLoop& loop, int fd, unsigned interest, Callback callback, Options options)
    : loop_(loop), fd_(fd), interest_(interest), callback_(std::move(callback)), options_(options) {
  // Without prepare and check functions, GLib judges readiness by the polled descriptor alone.
  static GSourceFuncs funcs = {nullptr, nullptr,
                               [](GSource* s, GSourceFunc, gpointer) -> gboolean {
                                 FdWatch* w = reinterpret_cast<Source*>(s)->owner;
                                 if (w && (!w->loop_.held() || !w->options_.obeys_hold)) w->Dispatch();
                                 return G_SOURCE_CONTINUE;
                               },
                               nullptr, nullptr, nullptr};
  source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
  source_->owner = this;
  g_source_set_name(&source_->base, "zl-fd-watch");
  if (options_.recursive) g_source_set_can_recurse(&source_->base, TRUE);
  tag_ = g_source_add_unix_fd(&source_->base, fd, GIOCondition(0));
  loop_.watches_.push_back(this);
  Apply();
  g_source_attach(&source_->base, nullptr);
}

FdWatch::~FdWatch() {
  auto& all = loop_.watches_;
  for (auto it = all.begin(); it != all.end(); ++it)
    if (*it == this) {
      all.erase(it);
      break;
    }
  // A watch may be destroyed by its own callback, so the source is cut off from it before being
  // released.
  source_->owner = nullptr;
  g_source_destroy(&source_->base);
  g_source_unref(&source_->base);
}

void FdWatch::SetInterest(unsigned interest) {
  interest_ = interest;
  Apply();
}

void FdWatch::Apply() {
  unsigned c = 0;
  if (!loop_.held() || !options_.obeys_hold) {
    // Hangup and error are watched even with no interest set. Under a hold the mask is empty; data
    // that arrives stays in the descriptor and is seen once the mask returns.
    c = G_IO_HUP | G_IO_ERR;
    if (interest_ & kReadable) c |= G_IO_IN | G_IO_PRI;
    if (interest_ & kWritable) c |= G_IO_OUT;
  }
  g_source_modify_unix_fd(&source_->base, tag_, GIOCondition(c));
}

void FdWatch::Dispatch() {
  unsigned c = g_source_query_unix_fd(&source_->base, tag_);
  unsigned ready = 0;
  if (c & (G_IO_IN | G_IO_PRI)) ready |= kReadable;
  if (c & G_IO_OUT) ready |= kWritable;
  if (c & G_IO_HUP) ready |= kHangup;
  if (c & (G_IO_ERR | G_IO_NVAL)) ready |= kError;
  if (!ready) return;
  // The watch may be destroyed by its callback: call a copy.
  Callback cb = callback_;
  cb(ready);
}

// ---- Timer ----

struct Timer::Tick {
  // Points to a cell holding the timer's address. The destructor clears that cell, so a late tick
  // finds either no cell or a null.
  std::weak_ptr<Timer*> owner;
};

Timer::Timer(EventLoop& loop, std::function<void()> on_tick, bool obeys_hold)
    : loop_(loop), on_tick_(std::move(on_tick)), obeys_hold_(obeys_hold), self_(std::make_shared<Timer*>(this)) {}

Timer::~Timer() {
  *self_ = nullptr;
  Stop();
}

void Timer::StartRepeating(unsigned interval_ms) { Start(interval_ms, true); }
void Timer::StartOnce(unsigned delay_ms) { Start(delay_ms, false); }

void Timer::Start(unsigned ms, bool repeating) {
  Stop();
  repeating_ = repeating;
  GSource* s = g_timeout_source_new(ms);
  g_source_set_name(s, "zl-timer");
  g_source_set_callback(
      s,
      [](gpointer data) -> gboolean {
        auto owner = static_cast<Tick*>(data)->owner.lock();
        if (!owner || !*owner) return G_SOURCE_REMOVE;
        Timer* t = *owner;
        // Copied before Fire, because the tick may destroy the timer and `t` must not be touched
        // afterwards.
        const bool again = t->repeating_;
        if (!again) {
          // Gone before the tick runs, so the handler may start it again.
          g_source_unref(static_cast<GSource*>(t->source_));
          t->source_ = nullptr;
        }
        t->Fire();
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Tick{self_}, [](gpointer data) { delete static_cast<Tick*>(data); });
  g_source_attach(s, nullptr);
  source_ = s;
}

void Timer::Stop() {
  // Cleared even without a source: a one-shot that fired during a hold has no source left, yet its
  // tick may still be queued.
  queued_ = false;
  if (!source_) return;
  GSource* s = static_cast<GSource*>(source_);
  source_ = nullptr;
  g_source_destroy(s);
  g_source_unref(s);
}

void Timer::Fire() {
  if (!loop_.held() || !obeys_hold_) {
    on_tick_();
    return;
  }
  // Ticks during a hold merge: a 50 ms timer held for a second fires about 20 times but runs its
  // handler once on release.
  if (queued_) return;
  queued_ = true;
  std::weak_ptr<Timer*> weak = self_;
  loop_.Post([weak] {
    auto owner = weak.lock();
    if (!owner || !*owner) return;
    Timer* t = *owner;
    if (!t->queued_) return;  // stopped, or restarted, since
    t->queued_ = false;
    t->on_tick_();
  });
}

// ---- Dispatch ----

Dispatch::Dispatch(EventLoop& loop) : state_(std::make_shared<State>()) {
  state_->queue = loop.queue_;
  // The thread that creates the Dispatch is taken for the loop's, so it has to be created there.
  state_->loop_thread = std::this_thread::get_id();
}

Dispatch::~Dispatch() { Close(); }

void Dispatch::Close() {
  {
    std::lock_guard<std::mutex> lock(state_->queue->mu);
    if (!state_->open) return;
    state_->open = false;
  }
  // Drop locks the same mutex, so the block above must have released it; in between, `open`
  // already makes Push refuse.
  state_->queue->Drop(state_.get());
}

bool Dispatch::Sender::Send(std::function<void()> fn) const {
  if (!state_) return false;
  // Waiting here would block the very thread that empties the queue. The function runs directly
  // instead, ahead of queued items and regardless of a hold.
  if (std::this_thread::get_id() == state_->loop_thread) {
    {
      std::lock_guard<std::mutex> lock(state_->queue->mu);
      if (!state_->open || !state_->queue->open) return false;
    }
    fn();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  if (!state_->queue->Push({std::move(fn), waiter, state_})) return false;
  std::unique_lock<std::mutex> lock(waiter->mu);
  // The condition covers an item that finished before the wait began. During a hold the worker
  // stays asleep.
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

}  // namespace platform
