#include "app/window_shaper.h"

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "app/start_argument.h"
#include "app/window_shape.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "platform/image.h"
#include "platform/page_view.h"
#include "platform/window_ops.h"

using bridge::MethodCall;
using bridge::Value;

// What a shaping worker is handed: its own reference to the picture, so a
// later load never changes the pixels it reads.
struct WindowShaper::Job {
  std::shared_ptr<const platform::Image> picture;
  uint64_t number;
  std::shared_ptr<std::atomic<uint64_t>> latest;
  platform::Dispatch::Sender sender;
  void* window;
  bool Superseded() const { return latest->load(std::memory_order_relaxed) != number; }
};

WindowShaper::WindowShaper(platform::PageView& view, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                           std::string picture_path)
    : view_(view), dispatcher_(dispatcher), picture_path_(std::move(picture_path)), dispatch_(loop) {
  dispatcher.Register(bridge::kClipWindow, [this](MethodCall& c) {
    c.Check(ClipWindow());
    return Value::Null();
  });
  dispatcher.Register(bridge::kSetWindowPosition, [this](MethodCall& c) {
    void* window = view_.native_window();
    platform::Rect r = platform::GetWindowRect(window);
    auto add = [](int a, int32_t d) { return int(std::clamp<int64_t>(int64_t(a) + d, INT_MIN, INT_MAX)); };
    platform::MoveWindowTo(window, add(r.x, c.num(0)), add(r.y, c.num(1)));
    return Value::Null();
  });
  dispatcher.Register(bridge::kShowWindowByType, [this](MethodCall& c) {
    c.Check(platform::ShowWindowWithCode(view_.native_window(), c.num(0)));
    return Value::Null();
  });
}

WindowShaper::~WindowShaper() {
  for (int id : {bridge::kClipWindow, bridge::kSetWindowPosition, bridge::kShowWindowByType})
    dispatcher_.Unregister(id);
  latest_->fetch_add(1);  // a worker still building gives up
  dispatch_.Close();
}

platform::Status WindowShaper::LoadBackgroundImage(const std::string& path) {
  picture_.reset();
  platform::StatusOr<std::unique_ptr<platform::Image>> loaded = platform::LoadPngFile(path);
  if (!loaded.ok()) return loaded.status();
  picture_ = std::move(loaded).value();

  auto job = std::make_shared<Job>();
  job->picture = picture_;
  job->number = latest_->fetch_add(1) + 1;
  job->latest = latest_;
  job->sender = dispatch_.sender();
  job->window = view_.native_window();
  try {
    std::thread(&WindowShaper::BuildAndApplyOutline, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the window stays as it is, like a failed load.
    return platform::Status::Error(e.code().value(), "shape the window");
  }
  return platform::Status::Ok();
}

void WindowShaper::BuildAndApplyOutline(std::shared_ptr<Job> job) {
  if (job->Superseded()) return;
  const platform::Image& picture = *job->picture;
  PictureView view;
  view.width = picture.width;
  view.height = picture.height;
  view.bits_per_pixel = picture.bits_per_pixel;
  view.first_row = picture.pixels.data();
  view.stride = picture.stride;
  std::vector<platform::Rect> outline = BuildOutline(view);
  if (job->Superseded()) return;

  // Refused once the Part has gone: the worker just ends.
  job->sender.Send([&] {
    if (job->Superseded()) return;  // the outline of the newer load wins
    void* window = job->window;
    platform::Rect screen;
    platform::Rect place;
    if (platform::PrimaryMonitor(&screen)) {
      Placement p = CenterOnScreen(screen.x, screen.y, screen.width, screen.height, picture.width, picture.height);
      place = {p.x, p.y, p.width, p.height};
    } else {
      place = platform::GetWindowRect(window);
      place.width = picture.width;
      place.height = picture.height;
    }
    platform::MoveResizeWindow(window, place);
    // A window the X server would not cut keeps its rectangle: nothing to tell.
    platform::SetWindowShape(window, outline, true).IgnoreError();
  });
}
