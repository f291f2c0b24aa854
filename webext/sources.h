// The extension's GLib sources as objects: each is removed with its owner,
// so no callback reaches a page that is gone. The host's EventLoop is not
// here (the web process has none), so these are the small equivalents.
// Web process main thread; a source may be started again or cancelled from
// inside its own callback, never destroyed there.
#pragma once

#include <glib.h>

#include <functional>

namespace webext {

class Source {
 public:
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool pending() const { return id_ != 0; }
  void Cancel();

 protected:
  explicit Source(std::function<void()> callback) : callback_(std::move(callback)) {}
  ~Source() { Cancel(); }
  // A one-shot source's dispatch: it is no longer pending when the callback runs.
  static gboolean FireOnce(gpointer self);

  std::function<void()> callback_;
  guint id_ = 0;
};

// Runs its callback once when the loop has nothing of a higher priority
// (a lower number) to do.
class Idle : public Source {
 public:
  Idle(int priority, std::function<void()> callback) : Source(std::move(callback)), priority_(priority) {}
  // Unless it is pending already.
  void Schedule();

 private:
  int priority_;
};

// Runs its callback once, `delay_ms` after Start (at the default priority).
class Timeout : public Source {
 public:
  explicit Timeout(std::function<void()> callback) : Source(std::move(callback)) {}
  // Unless it is pending already.
  void Start(unsigned delay_ms);
};

// Runs `on_readable` each time `fd` is readable (or hung up), as long as it
// returns true; the watch ends when it returns false or is cancelled.
class ReadWatch {
 public:
  explicit ReadWatch(std::function<bool()> on_readable) : on_readable_(std::move(on_readable)) {}
  ~ReadWatch() { Cancel(); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Unless it watches already. The fd must stay open while it does.
  void Start(int fd);
  void Cancel();
  bool watching() const { return id_ != 0; }

 private:
  static gboolean Fire(int fd, GIOCondition, gpointer self);

  std::function<bool()> on_readable_;
  guint id_ = 0;
};

}  // namespace webext
