#include "app/window_shaper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "app/launcher_log.h"
#include "app/start_argument.h"
#include "app/window_shape.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "platform/view/image.h"
#include "platform/view/page_view.h"
#include "platform/view/window_ops.h"

using bridge::MethodCall;
using bridge::Reply;
using bridge::Value;

namespace {

// "res/background.png" -> "res/background@2x.png".
std::string TwiceSizeName(const std::string& path) {
  const std::string ext = ".png";
  // The length test comes first because for a shorter path the subtraction would wrap and compare
  // would throw. The match is case-sensitive: "a.PNG" becomes "a.PNG@2x".
  if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
    return path.substr(0, path.size() - ext.size()) + "@2x" + ext;
  return path + "@2x";
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The outline of one picture; a picture with no pixel of the window gives
// its whole rectangle rather than a window nobody can see or close.
std::vector<platform::Rect> OutlineOf(const platform::Image& picture, bool* empty) {
  PictureView view;
  view.width = picture.width;
  view.height = picture.height;
  view.bits_per_pixel = picture.bits_per_pixel;
  view.first_row = picture.pixels.data();
  view.stride = picture.stride;
  std::vector<platform::Rect> outline = BuildOutline(view);
  *empty = outline.empty();
  // The substitute looks like any full outline, so `empty` is how the caller learns that a warning
  // is due.
  if (*empty) outline.push_back({0, 0, picture.width, picture.height});
  return outline;
}

// Centred on the screen at `width` x `height`.
void PlaceAtSize(void* window, int width, int height) {
  platform::Rect screen;
  platform::Rect place;
  if (platform::PrimaryMonitor(&screen)) {
    Placement p = CenterOnScreen(screen.x, screen.y, screen.width, screen.height, width, height);
    place = {p.x, p.y, p.width, p.height};
  } else {
    place = platform::GetWindowRect(window);
    place.width = width;
    place.height = height;
  }
  platform::MoveResizeWindow(window, place);
}

}  // namespace

// What a shaping worker is handed: its own references to the pictures, so a
// later load never changes the pixels it reads.
struct WindowShaper::Job {
  std::shared_ptr<const platform::Image> picture;
  std::shared_ptr<const platform::Image> picture_2x;  // may be null
  std::string path, path_2x;
  uint64_t number;
  // Shared ownership, because a detached worker may read the counter after the WindowShaper is
  // gone.
  std::shared_ptr<std::atomic<uint64_t>> latest;
  platform::Dispatch::Sender sender;
  WindowShaper* shaper;  // reached only through `sender`, which ends with it
  // Relaxed order is enough: only the number is compared, and no other data is published through
  // it.
  bool Superseded() const { return latest->load(std::memory_order_relaxed) != number; }
};

WindowShaper::WindowShaper(platform::PageView& view, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                           std::string picture_path, LauncherLog& log)
    : view_(view), picture_path_(std::move(picture_path)), log_(log), dispatch_(loop) {
  scale_watch_ = std::make_unique<platform::ScaleWatch>(view_.native_window(), [this](int) { ApplyOutline(); });
  registration_ = dispatcher.Register({
      {bridge::kClipWindow, [this](MethodCall&) -> Reply { return ClipWindow(); }},
      {bridge::kSetWindowPosition,
       [this](MethodCall& c) -> Reply {
         void* window = view_.native_window();
         // A page drags the way it always has, by moves from its mouse
         // handlers while the button is held; where the client's moves are
         // ignored, the window manager moves the window instead.
         if (!platform::ClientPlacesItself(window) && view_.DragWindow()) return Value::Null();
         platform::Rect r = platform::GetWindowRect(window);
         auto add = [](int a, int32_t d) { return int(std::clamp<int64_t>(int64_t(a) + d, INT_MIN, INT_MAX)); };
         platform::MoveWindowTo(window, add(r.x, c.num(0)), add(r.y, c.num(1)));
         return Value::Null();
       }},
      {bridge::kShowWindowByType,
       [this](MethodCall& c) -> Reply { return platform::ShowWindowWithCode(view_.native_window(), c.num(0)); }},
  });
}

WindowShaper::~WindowShaper() {
  latest_->fetch_add(1);  // a worker still building gives up
  dispatch_.Close();
}

platform::Status WindowShaper::LoadBackgroundImage(const std::string& path) {
  picture_.reset();
  picture_2x_.reset();
  platform::StatusOr<std::unique_ptr<platform::Image>> loaded = platform::LoadPngFile(path);
  if (!loaded.ok()) {
    // Without the file the window is the plain rectangle by design; a file
    // that is there but cannot be read is the operator's to hear of.
    if (loaded.status().code() != ENOENT)
      log_.Warning(path + " cannot be read as a PNG picture (" + loaded.status().message() +
                   "): the window keeps its plain rectangle");
    return loaded.status();
  }
  picture_ = std::move(loaded).value();
  const std::string path_2x = TwiceSizeName(path);
  if (access(path_2x.c_str(), F_OK) == 0) {
    platform::StatusOr<std::unique_ptr<platform::Image>> loaded_2x = platform::LoadPngFile(path_2x);
    if (loaded_2x.ok()) picture_2x_ = std::move(loaded_2x).value();
    if (!picture_2x_) {
      log_.Warning(path_2x + " cannot be read as a PNG picture: the outline at scale 2 is made from " +
                   FileName(path));
    } else if (picture_2x_->width != 2 * picture_->width || picture_2x_->height != 2 * picture_->height) {
      log_.Warning(path_2x + " is " + std::to_string(picture_2x_->width) + " x " +
                   std::to_string(picture_2x_->height) + ", not twice " + FileName(path) + " (" +
                   std::to_string(picture_->width) + " x " + std::to_string(picture_->height) +
                   "): the outline at scale 2 is made from " + FileName(path));
      picture_2x_.reset();
    }
  }

  // Its size at once, before the outline: a window about to be shown
  // appears at it.
  PlaceAtSize(view_.native_window(), picture_->width, picture_->height);

  auto job = std::make_shared<Job>();
  job->picture = picture_;
  job->picture_2x = picture_2x_;
  job->path = path;
  job->path_2x = path_2x;
  job->number = latest_->fetch_add(1) + 1;
  job->latest = latest_;
  job->sender = dispatch_.sender();
  job->shaper = this;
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
  bool empty = false, empty_2x = false;
  std::vector<platform::Rect> outline = OutlineOf(picture, &empty);
  std::vector<platform::Rect> outline_2x;
  if (job->picture_2x) outline_2x = OutlineOf(*job->picture_2x, &empty_2x);
  if (job->Superseded()) return;

  // Refused once the Part has gone: the worker just ends.
  job->sender.Send([&] {
    if (job->Superseded()) return;  // the outline of the newer load wins
    WindowShaper* self = job->shaper;
    for (auto [blank, path] : {std::pair(empty, job->path), std::pair(empty_2x, job->path_2x)})
      if (blank)
        self->log_.Warning(path + " has no pixel with alpha of " + std::to_string(kOpaqueAlpha) +
                           " or more: the window stays rectangular");
    PlaceAtSize(self->view_.native_window(), picture.width, picture.height);
    self->outline_ = std::move(outline);
    self->outline_2x_ = std::move(outline_2x);
    self->shaped_ = true;
    self->ApplyOutline();
  });
}

void WindowShaper::ApplyOutline() {
  // A scale change may come before the first shaping, when the stored outline is still empty and
  // must not be applied.
  if (!shaped_) return;
  void* window = view_.native_window();
  const int scale = platform::WindowScale(window);
  // A window the X server would not cut keeps its rectangle: nothing to tell.
  if (scale == 1) platform::SetWindowShape(window, outline_, true).IgnoreError();
  else if (scale == 2 && !outline_2x_.empty()) platform::SetWindowShape(window, outline_2x_, true).IgnoreError();
  else platform::SetWindowShape(window, ScaleOutline(outline_, scale), true).IgnoreError();
}
