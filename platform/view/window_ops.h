// Operations on a toplevel window: the stand-ins for MoveWindow,
// GetWindowRect, ShowWindow and SetWindowRgn. Each takes the GtkWindow* as
// `void*` (PageView::native_window()). Main thread only.
//
// Shapes use the X SHAPE extension on the toplevel's X window, so the window
// must live on GDK's X11 backend (under Wayland that is XWayland); on another
// backend SetWindowShape fails and leaves the window as it is.
#pragma once

#include <functional>
#include <vector>

#include "platform/view/page_view.h"  // Rect
#include "platform/status.h"

namespace platform {

// Readies a toplevel, before it is realized, for an outline: an alpha
// channel where the screen has one, with everything outside the outline
// painted transparent; a fixed size; no shadow drawn by the desktop.
void PrepareShapedWindow(void* window);

// False where a move of the window by the client is not carried out: under
// Xwayland the Wayland compositor alone places windows.
bool ClientPlacesItself(void* window);

// Moves the window's top-left corner to r.x, r.y (screen coordinates), sizes
// it to r.width x r.height and has it repainted. That size becomes its
// smallest and largest one: a tiling window manager floats it.
void MoveResizeWindow(void* window, const Rect& r);
// Moves the window, keeping its size. Positions beyond the X server's 16-bit
// range stop at its edge.
void MoveWindowTo(void* window, int x, int y);
// The window's rectangle in screen coordinates as the X server and the window
// manager report it now (not a move still pending in GTK).
Rect GetWindowRect(void* window);

// The window's scale factor: X pixels per window coordinate (2 under
// GDK_SCALE=2). Sizes and positions above are in window coordinates.
int WindowScale(void* window);

// Calls `changed` with the new factor whenever the window's scale factor
// changes (the desktop's scaling set anew while the launcher runs). The
// window must outlive the watch.
class ScaleWatch {
 public:
  ScaleWatch(void* window, std::function<void(int scale)> changed);
  ~ScaleWatch();
  ScaleWatch(const ScaleWatch&) = delete;
  ScaleWatch& operator=(const ScaleWatch&) = delete;

 private:
  static void OnNotify(void* widget, void* pspec, void* self);
  void* window_;
  unsigned long handler_;
  std::function<void(int)> changed_;
};

// Cuts the window to the union of `rects` (in X pixels: window coordinates
// times WindowScale, the picture's own pixels at scale 1), both what is
// drawn (bounding shape) and where the pointer reaches it (input shape); no
// rectangle means nothing of the window is left. A window prepared with
// PrepareShapedWindow is painted transparent outside them too. `yx_banded`: the rectangles
// are in Y-X banded order, which lets the server skip sorting them. Any number
// of rectangles: the change is applied at once, never half. ENOTSUP where
// windows cannot be shaped, EINVAL for a rectangle the X server cannot take,
// EIO when the server refused.
Status SetWindowShape(void* window, const std::vector<Rect>& rects, bool yx_banded);

// ShowWindow with a Windows show code: 0 hide; 1, 9 and 10 restore and
// activate; 2, 6, 7 and 11 minimise; 3 maximise; 4 restore and 8 show, both
// without activating; 5 show and activate. EINVAL, doing nothing, for any
// other code.
Status ShowWindowWithCode(void* window, int code);

}  // namespace platform
