// The window's shape and placement as the page sees them: the background
// picture, the outline built from it on a worker thread, and the methods
// ClipWindow, SetWindowPosition and ShowWindowByType. Main thread only; the
// worker reaches the window only through this Part's dispatch, so nothing
// of a shaping outlives the Part.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/status.h"

namespace bridge {
class Dispatcher;
}
namespace platform {
struct Image;
class PageView;
}  // namespace platform

class WindowShaper {
 public:
  // `picture_path`: the background picture that ClipWindow loads again.
  // `view`, `dispatcher` and `loop` must outlive it.
  WindowShaper(platform::PageView& view, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
               std::string picture_path);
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

  platform::PageView& view_;
  bridge::Dispatcher& dispatcher_;
  std::string picture_path_;
  platform::Dispatch dispatch_;
  std::shared_ptr<const platform::Image> picture_;  // null when none is held
  // The number of the newest shaping; workers read it to give up early.
  std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
};
