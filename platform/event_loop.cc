#include "platform/event_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::thread::id g_main_thread;
int g_hold_depth = 0;
std::vector<FdWatch*> g_watches;  // main thread only

// One queue for everything that reaches the main thread from elsewhere or
// from timers: order of arrival is order of dispatch.
struct QueueItem {
  std::function<void()> fn;
  // For sends: the worker waits on done / dropped.
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  std::shared_ptr<Waiter> waiter;
};

struct MainQueue {
  std::mutex mu;
  std::deque<QueueItem> items;
  bool open = true;
  GSource* source = nullptr;
};

MainQueue& Queue() {
  static MainQueue* q = new MainQueue;  // lives to process end: workers may outlive main
  return *q;
}

void Finish(const std::shared_ptr<QueueItem::Waiter>& w, bool ran) {
  if (!w) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->done = true;
  w->ran = ran;
  w->cv.notify_all();
}

gboolean QueuePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  if (g_hold_depth > 0) return FALSE;
  std::lock_guard<std::mutex> lock(Queue().mu);
  return !Queue().items.empty();
}

gboolean QueueCheck(GSource* s) {
  gint t;
  return QueuePrepare(s, &t);
}

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
  if (g_hold_depth > 0) return G_SOURCE_CONTINUE;
  QueueItem item;
  {
    std::lock_guard<std::mutex> lock(Queue().mu);
    if (Queue().items.empty()) return G_SOURCE_CONTINUE;
    item = std::move(Queue().items.front());
    Queue().items.pop_front();
  }
  item.fn();
  Finish(item.waiter, true);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queue_funcs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void EnsureQueueSource() {
  MainQueue& q = Queue();
  if (q.source) return;
  q.source = g_source_new(&g_queue_funcs, sizeof(GSource));
  g_source_set_name(q.source, "zl-main-queue");
  g_source_attach(q.source, nullptr);
}

bool Enqueue(QueueItem item) {
  MainQueue& q = Queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.open) return false;
    q.items.push_back(std::move(item));
  }
  g_main_context_wakeup(nullptr);
  return true;
}

}  // namespace

void InitMainThread() {
  g_main_thread = std::this_thread::get_id();
  EnsureQueueSource();
}

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

bool IterateMainContext(bool may_block) { return g_main_context_iteration(nullptr, may_block); }

namespace {
GMainLoop* g_modal_loop = nullptr;
}  // namespace

void RunMainLoop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = g_modal_loop;
  g_modal_loop = loop;
  g_main_loop_run(loop);
  g_modal_loop = outer;
  g_main_loop_unref(loop);
}

void QuitMainLoop() {
  if (g_modal_loop) g_main_loop_quit(g_modal_loop);
}

HoldScope::HoldScope() {
  if (g_hold_depth++ == 0)
    for (FdWatch* w : g_watches) w->Apply();
}

HoldScope::~HoldScope() {
  if (--g_hold_depth == 0) {
    for (FdWatch* w : g_watches) w->Apply();
    g_main_context_wakeup(nullptr);
  }
}

bool HoldScope::Held() { return g_hold_depth > 0; }

// ---- FdWatch ----

struct FdWatch::Source {
  GSource base;
  FdWatch* owner;
};

static gboolean FdWatchDispatch(GSource* s, GSourceFunc, gpointer);
static GSourceFuncs g_watch_funcs = {nullptr, nullptr, FdWatchDispatch, nullptr, nullptr, nullptr};

FdWatch::FdWatch(int fd, unsigned interest, Callback callback, Options options)
    : fd_(fd), interest_(interest), callback_(std::move(callback)), options_(options) {
  source_ = reinterpret_cast<Source*>(g_source_new(&g_watch_funcs, sizeof(Source)));
  source_->owner = this;
  g_source_set_name(&source_->base, "zl-fd-watch");
  if (options_.recursive) g_source_set_can_recurse(&source_->base, TRUE);
  tag_ = g_source_add_unix_fd(&source_->base, fd, GIOCondition(0));
  g_watches.push_back(this);
  Apply();
  g_source_attach(&source_->base, nullptr);
}

FdWatch::~FdWatch() {
  for (auto it = g_watches.begin(); it != g_watches.end(); ++it)
    if (*it == this) {
      g_watches.erase(it);
      break;
    }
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
  if (g_hold_depth == 0 || !options_.obeys_hold) {
    c = G_IO_HUP | G_IO_ERR;
    if (interest_ & kReadable) c |= G_IO_IN | G_IO_PRI;
    if (interest_ & kWritable) c |= G_IO_OUT;
  }
  g_source_modify_unix_fd(&source_->base, tag_, GIOCondition(c));
}

static gboolean FdWatchDispatch(GSource* s, GSourceFunc, gpointer) {
  auto* src = reinterpret_cast<FdWatch::Source*>(s);
  if (src->owner && (g_hold_depth == 0 || !src->owner->obeys_hold())) src->owner->Dispatch();
  return G_SOURCE_CONTINUE;
}

void FdWatch::Dispatch() {
  unsigned c = g_source_query_unix_fd(&source_->base, tag_);
  unsigned ready = 0;
  if (c & (G_IO_IN | G_IO_PRI)) ready |= FdWatch::kReadable;
  if (c & G_IO_OUT) ready |= FdWatch::kWritable;
  if (c & G_IO_HUP) ready |= FdWatch::kHangup;
  if (c & (G_IO_ERR | G_IO_NVAL)) ready |= FdWatch::kError;
  if (!ready) return;
  // The watch may be destroyed by its callback: call a copy.
  Callback cb = callback_;
  cb(ready);
}

// ---- WindowTimers ----

struct WindowTimers::Timer {
  GSource* source = nullptr;
  bool queued = false;  // a held tick waits in the main queue
  ~Timer() {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

WindowTimers::WindowTimers(Callback on_tick)
    : on_tick_(std::move(on_tick)), self_(std::make_shared<WindowTimers*>(this)) {}

WindowTimers::~WindowTimers() {
  *self_ = nullptr;
  timers_.clear();
}

unsigned WindowTimers::Set(unsigned id, unsigned interval_ms) {
  if (id == 0) return 0;
  auto t = std::make_unique<Timer>();
  t->source = g_timeout_source_new(interval_ms);
  g_source_set_name(t->source, "zl-window-timer");
  std::weak_ptr<WindowTimers*> weak = self_;
  struct Ctx {
    std::weak_ptr<WindowTimers*> owner;
    unsigned id;
  };
  g_source_set_callback(
      t->source,
      [](gpointer data) -> gboolean {
        auto* ctx = static_cast<Ctx*>(data);
        if (auto owner = ctx->owner.lock())
          if (*owner) (*owner)->Tick(ctx->id);
        return G_SOURCE_CONTINUE;
      },
      new Ctx{weak, id}, [](gpointer data) { delete static_cast<Ctx*>(data); });
  g_source_attach(t->source, nullptr);
  timers_[id] = std::move(t);  // replaces (and destroys) a timer of the same id
  return id;
}

bool WindowTimers::Kill(unsigned id) { return timers_.erase(id) != 0; }

void WindowTimers::Tick(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (g_hold_depth == 0) {
    on_tick_(id);
    return;
  }
  if (it->second->queued) return;  // like WM_TIMER: one pending tick at most
  it->second->queued = true;
  std::weak_ptr<WindowTimers*> weak = self_;
  Enqueue({[weak, id] {
             auto owner = weak.lock();
             if (!owner || !*owner) return;
             WindowTimers* self = *owner;
             auto t = self->timers_.find(id);
             if (t == self->timers_.end() || !t->second->queued) return;
             t->second->queued = false;
             self->on_tick_(id);
           },
           nullptr});
}

// ---- worker -> main ----

bool SendToMain(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  auto waiter = std::make_shared<QueueItem::Waiter>();
  if (!Enqueue({std::move(fn), waiter})) return false;
  std::unique_lock<std::mutex> lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void PostToMain(std::function<void()> fn) { Enqueue({std::move(fn), nullptr}); }

void CloseMainDispatch() {
  std::deque<QueueItem> dropped;
  {
    std::lock_guard<std::mutex> lock(Queue().mu);
    Queue().open = false;
    dropped.swap(Queue().items);
  }
  for (auto& item : dropped) Finish(item.waiter, false);
}

void OpenMainDispatch() {
  std::lock_guard<std::mutex> lock(Queue().mu);
  Queue().open = true;
}

}  // namespace platform
