// The window's shape and placement as the page sees them: the background
// picture, the outline built from it on a worker thread, and the methods
// ClipWindow, SetWindowPosition and ShowWindowByType. Main thread only; the
// worker reaches the window only through this Part's dispatch, so nothing
// of a shaping outlives the Part.
//
// On a scaled display the outline is scaled with the window; at scale 2 a
// picture beside the plain one with "@2x" before its ".png", twice its size,
// gives the finer outline. A picture with no pixel that belongs to the
// window leaves it rectangular, with a warning in the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "platform/event_loop.h"
#include "platform/status.h"
#include "platform/view/page_view.h"  // platform::Rect
#include "platform/view/window_ops.h"

class LauncherLog;

namespace platform {
struct Image;
}  // namespace platform

class WindowShaper {
 public:
  // `picture_path`: the background picture that ClipWindow loads again.
  // `view`, `dispatcher`, `loop` and `log` must outlive it.
  WindowShaper(platform::PageView& view, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
               std::string picture_path, LauncherLog& log);
  ~WindowShaper();
  WindowShaper(const WindowShaper&) = delete;
  WindowShaper& operator=(const WindowShaper&) = delete;

  // Loads the picture and starts shaping the window from it; a picture that
  // cannot be loaded leaves the window's place, size and outline as they are.
  platform::Status LoadBackgroundImage(const std::string& path);
  platform::Status ClipWindow() { return LoadBackgroundImage(picture_path_); }

 private:
  struct Job;
  // Runs on the shaping worker.
  static void BuildAndApplyOutline(std::shared_ptr<Job> job);
  // Gives the window the outline for its scale now.
  void ApplyOutline();

  platform::PageView& view_;
  std::string picture_path_;
  LauncherLog& log_;
  platform::Dispatch dispatch_;
  std::shared_ptr<const platform::Image> picture_;  // null when none is held
  std::shared_ptr<const platform::Image> picture_2x_;  // null when none is held
  // The outline in force: in the picture's pixels, and from the @2x picture.
  bool shaped_ = false;
  std::vector<platform::Rect> outline_;
  std::vector<platform::Rect> outline_2x_;  // empty when there is no @2x picture
  std::unique_ptr<platform::ScaleWatch> scale_watch_;
  // The number of the newest shaping; workers read it to give up early.
  std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
  bridge::Registration registration_;  // last: its handlers use the rest
};
