// Window shape and placement of the main window.
#include <algorithm>
#include <atomic>
#include <climits>
#include <system_error>
#include <thread>

#include "app/login_dlg.h"
#include "app/start_argument.h"
#include "app/window_shape.h"
#include "platform/event_loop.h"
#include "platform/image.h"
#include "platform/last_error.h"
#include "platform/page_view.h"
#include "platform/window_ops.h"

struct CLoginDlg::ShapeState {
  explicit ShapeState(CLoginDlg* d) : dlg(d) {}
  CLoginDlg* dlg;
  std::shared_ptr<const platform::Image> picture;  // the background picture; null when none is held
  // The number of the newest shaping; workers read it to give up early.
  std::shared_ptr<std::atomic<uint64_t>> latest = std::make_shared<std::atomic<uint64_t>>(0);
};

struct CLoginDlg::ShapeJob {
  std::shared_ptr<const platform::Image> picture;
  uint64_t number;
  std::shared_ptr<std::atomic<uint64_t>> latest;
  std::weak_ptr<ShapeState> owner;  // expires with the main window
  bool Superseded() const { return latest->load(std::memory_order_relaxed) != number; }
};

void CLoginDlg::LoadBackgroundImage(const std::string& path) {
  if (!shape_) shape_ = std::make_shared<ShapeState>(this);
  shape_->picture.reset();
  platform::StatusOr<std::unique_ptr<platform::Image>> loaded = platform::LoadPngFile(path);
  platform::SetLastErrorFrom(loaded.status());  // for GetError, until the dispatcher keeps it
  if (!loaded.ok()) return;  // the window keeps its place, size and outline
  shape_->picture = std::move(loaded).value();

  auto job = std::make_shared<ShapeJob>();
  job->picture = shape_->picture;
  job->number = shape_->latest->fetch_add(1) + 1;
  job->latest = shape_->latest;
  job->owner = shape_;
  try {
    std::thread(&CLoginDlg::ShapeWindowProc, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the window stays as it is, like a failed load.
  }
}

int CLoginDlg::ShapeWindowProc(std::shared_ptr<ShapeJob> job) {
  if (job->Superseded()) return 0;
  const platform::Image& picture = *job->picture;
  PictureView view;
  view.width = picture.width;
  view.height = picture.height;
  view.bits_per_pixel = picture.bits_per_pixel;
  view.first_row = picture.pixels.data();
  view.stride = picture.stride;
  std::vector<platform::Rect> outline = BuildOutline(view);
  if (job->Superseded()) return 0;

  // Refused when the main window has gone: the worker just ends.
  platform::SendToMain([&] {
    std::shared_ptr<ShapeState> state = job->owner.lock();
    if (!state || GetLoginDlg() != state->dlg || !state->dlg->view()) return;
    if (job->Superseded()) return;  // the outline of the newer load wins
    void* window = state->dlg->view()->native_window();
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
    platform::SetLastErrorFrom(platform::SetWindowShape(window, outline, true));
  });
  return 0;
}

void CLoginDlg::ClipWindow() { LoadBackgroundImage(launcher_dir_ + "/html/res/background.png"); }

void CLoginDlg::SetWindowPosition(int32_t dx, int32_t dy) {
  if (!view_) return;
  void* window = view_->native_window();
  platform::Rect r = platform::GetWindowRect(window);
  auto add = [](int a, int32_t d) { return int(std::clamp<int64_t>(int64_t(a) + d, INT_MIN, INT_MAX)); };
  platform::MoveWindowTo(window, add(r.x, dx), add(r.y, dy));
}

void CLoginDlg::ShowWindowByType(int32_t code) {
  // An unknown code does nothing, and the page hears nothing of it.
  if (view_) platform::ShowWindowWithCode(view_->native_window(), code).IgnoreError();
}
