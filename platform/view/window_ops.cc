#include "platform/view/window_ops.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro that would hide platform::Status.
#undef Status

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace platform {
namespace {

GtkWindow* AsWindow(void* window) { return GTK_WINDOW(window); }

// The outline in X pixels, kept on the window for its painting.
constexpr char kOutlineKey[] = "zl-outline";
// The fixed size of a window maximised for the page.
constexpr char kRestoreSizeKey[] = "zl-restore-size";
// Where the window was when it was hidden.
constexpr char kHiddenAtKey[] = "zl-hidden-at";

const std::vector<Rect>* OutlineOf(GtkWidget* widget) {
  return static_cast<const std::vector<Rect>*>(g_object_get_data(G_OBJECT(widget), kOutlineKey));
}

// After the page has drawn: everything outside the outline is made fully
// transparent, so that a compositor shows the desktop there whether or not
// it honours the X SHAPE (Xwayland's Wayland compositors do not).
gboolean ClearOutsideOutline(GtkWidget* widget, cairo_t* cr, gpointer) {
  const std::vector<Rect>* outline = OutlineOf(widget);
  if (!outline || !gtk_widget_get_visual(widget) ||
      gdk_visual_get_depth(gtk_widget_get_visual(widget)) != 32)
    return FALSE;
  const double scale = std::max(1, gtk_widget_get_scale_factor(widget));
  cairo_save(cr);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // The window's whole area and the outline's rectangles, which never
  // overlap: even-odd filling covers exactly what lies outside.
  const double w = gtk_widget_get_allocated_width(widget) * scale;
  const double h = gtk_widget_get_allocated_height(widget) * scale;
  cairo_rectangle(cr, 0, 0, std::max(w, 1.0 * SHRT_MAX), std::max(h, 1.0 * SHRT_MAX));
  for (const Rect& r : *outline) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

void SetNoShadow(Display* dpy, Window xid) {
  long none = 0;
  XChangeProperty(dpy, xid, XInternAtom(dpy, "_COMPTON_SHADOW", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&none), 1);
}

// picom reads _COMPTON_SHADOW on the window it paints, which a reparenting
// window manager's frame is: the frame asks for no shadow too.
void MarkFrame(Display* dpy, Window xid) {
  Window w = xid, root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  for (;;) {
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;  // gone meanwhile
    if (children) XFree(children);
    if (!parent || parent == root) break;
    w = parent;
  }
  if (w != xid) SetNoShadow(dpy, w);
}

GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer window) {
  auto* ev = static_cast<XEvent*>(xevent);
  if ((ev->type == ReparentNotify || ev->type == MapNotify) && ev->xany.window == GDK_WINDOW_XID(GDK_WINDOW(window))) {
    GdkDisplay* display = gdk_window_get_display(GDK_WINDOW(window));
    gdk_x11_display_error_trap_push(display);  // the frame may go at any time
    MarkFrame(ev->xany.display, ev->xany.window);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  return GDK_FILTER_CONTINUE;
}

// Realized: compositors that draw shadows leave a window alone that says it
// draws its own frame (mutter, KWin, and picom's shipped configuration),
// and picom one that asks for none; their shadow of the rectangle would
// fill the cut-out corners.
void OnRealized(GtkWidget* widget, gpointer) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  gdk_window_set_shadow_width(gw, 0, 0, 0, 0);
  SetNoShadow(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw)), GDK_WINDOW_XID(gw));
  gdk_window_add_filter(gw, OnXEvent, gw);
}

// The size fixed at `width` x `height`: a tiling window manager floats a
// window whose smallest and largest sizes are one.
void FixSize(GtkWindow* w, int width, int height) {
  GdkGeometry g = {};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(w, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// X positions are 16-bit: beyond that they would wrap round to the other side.
int XCoordinate(int v) { return std::clamp(v, int(SHRT_MIN), int(SHRT_MAX)); }

// Sends rects[begin, end) as one ShapeRectangles request per fitting slice:
// the first replaces `kind` of `xid`, the rest add to it.
void SendRectangles(Display* dpy, Window xid, int kind, const std::vector<XRectangle>& rects, int ordering,
                    size_t per_request) {
  if (rects.empty()) {
    XShapeCombineRectangles(dpy, xid, kind, 0, 0, nullptr, 0, ShapeSet, ordering);
    return;
  }
  for (size_t at = 0; at < rects.size(); at += per_request) {
    size_t n = std::min(per_request, rects.size() - at);
    XShapeCombineRectangles(dpy, xid, kind, 0, 0, const_cast<XRectangle*>(&rects[at]), int(n),
                            at == 0 ? ShapeSet : ShapeUnion, ordering);
  }
}

}  // namespace

void PrepareShapedWindow(void* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  // An alpha channel wherever the screen has one. Without a compositor the
  // server shows its colours alone and the X SHAPE does the cutting, as it
  // always did; with one (started before or after) the alpha does it too.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
    gtk_widget_set_visual(widget, rgba);
  gtk_window_set_resizable(AsWindow(window), FALSE);
  g_signal_connect_after(widget, "draw", G_CALLBACK(ClearOutsideOutline), nullptr);
  g_signal_connect(widget, "realize", G_CALLBACK(OnRealized), nullptr);
}

bool ClientPlacesItself(void* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  // A Wayland compositor places its windows itself and ignores a client's
  // moves. Its session says so to every program, and Xwayland names its
  // outputs XWAYLAND0, XWAYLAND1, ... where the compositor gives no names.
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return false;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
    if (model && g_str_has_prefix(model, "XWAYLAND")) return false;
  }
  return true;
}

void MoveResizeWindow(void* window, const Rect& r) {
  GtkWindow* w = AsWindow(window);
  const int width = std::max(1, r.width), height = std::max(1, r.height);
  gtk_window_move(w, XCoordinate(r.x), XCoordinate(r.y));
  FixSize(w, width, height);
  gtk_window_resize(w, width, height);
  gtk_widget_queue_draw(GTK_WIDGET(w));
}

void MoveWindowTo(void* window, int x, int y) {
  GtkWindow* w = AsWindow(window);
  gtk_window_move(w, XCoordinate(x), XCoordinate(y));
  gtk_widget_queue_draw(GTK_WIDGET(w));
}

Rect GetWindowRect(void* window) {
  GtkWindow* w = AsWindow(window);
  Rect r;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gw) {  // not realized yet: what GTK will ask for
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
    return r;
  }
  // The frame, where the window manager has put it; a borderless window's
  // frame is the window itself.
  GdkRectangle g;
  gdk_window_get_frame_extents(gw, &g);
  return {g.x, g.y, g.width, g.height};
}

int WindowScale(void* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

ScaleWatch::ScaleWatch(void* window, std::function<void(int)> changed)
    : window_(window), changed_(std::move(changed)) {
  handler_ = g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&ScaleWatch::OnNotify), this);
}

ScaleWatch::~ScaleWatch() { g_signal_handler_disconnect(window_, handler_); }

void ScaleWatch::OnNotify(void*, void*, void* self) {
  auto* watch = static_cast<ScaleWatch*>(self);
  watch->changed_(WindowScale(watch->window_));
}

Status SetWindowShape(void* window, const std::vector<Rect>& rects, bool yx_banded) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_realize(widget);  // the shape stays with the X window across maps
  GdkWindow* gw = gtk_widget_get_window(widget);
  GdkDisplay* display = gw ? gdk_window_get_display(gw) : nullptr;
  if (!display || !GDK_IS_X11_DISPLAY(display)) return Status::Error(ENOTSUP, "shape a window outside X11");
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  int event_base, error_base;
  if (!XShapeQueryExtension(dpy, &event_base, &error_base))
    return Status::Error(ENOTSUP, "shape a window without the X SHAPE extension");

  std::vector<XRectangle> xr;
  xr.reserve(rects.size());
  int right = 1, bottom = 1;
  for (const Rect& r : rects) {
    if (r.x < SHRT_MIN || r.y < SHRT_MIN || r.x > SHRT_MAX || r.y > SHRT_MAX || r.width <= 0 || r.height <= 0 ||
        r.width > USHRT_MAX || r.height > USHRT_MAX)
      return Status::Error(EINVAL, "shape rectangle out of range");
    xr.push_back({short(r.x), short(r.y), (unsigned short)r.width, (unsigned short)r.height});
    right = std::max(right, std::min(r.x + r.width, int(USHRT_MAX)));
    bottom = std::max(bottom, std::min(r.y + r.height, int(USHRT_MAX)));
  }
  const int ordering = yx_banded ? YXBanded : Unsorted;
  // Xlib's ShapeRectangles has a 16-bit request length: a request holds a
  // 16-byte header and 8 bytes per rectangle.
  const size_t per_request = size_t(std::max(0L, XMaxRequestSize(dpy) - 4) / 2);
  const Window xid = GDK_WINDOW_XID(gw);

  gdk_x11_display_error_trap_push(display);
  if (xr.size() <= per_request) {
    SendRectangles(dpy, xid, ShapeBounding, xr, ordering, per_request);
    SendRectangles(dpy, xid, ShapeInput, xr, ordering, per_request);
  } else {
    // Too many for one request: gather the shape on an unmapped helper
    // window and copy it over in one step each, so that the window is never
    // seen half cut.
    XSetWindowAttributes attrs = {};
    attrs.override_redirect = True;
    Window scratch = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(right), unsigned(bottom), 0,
                                   CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect, &attrs);
    SendRectangles(dpy, scratch, ShapeInput, xr, ordering, per_request);
    XShapeCombineShape(dpy, xid, ShapeBounding, 0, 0, scratch, ShapeInput, ShapeSet);
    XShapeCombineShape(dpy, xid, ShapeInput, 0, 0, scratch, ShapeInput, ShapeSet);
    XDestroyWindow(dpy, scratch);
  }
  int error = gdk_x11_display_error_trap_pop(display);  // waits for the server
  if (error) return Status::Error(EIO, "the X server refused the shape");
  g_object_set_data_full(G_OBJECT(widget), kOutlineKey, new std::vector<Rect>(rects),
                         [](gpointer p) { delete static_cast<std::vector<Rect>*>(p); });
  gtk_widget_queue_draw(widget);
  return Status::Ok();
}

namespace {

void Unmaximize(GtkWindow* w) {
  gtk_window_unmaximize(w);
  auto* size = static_cast<Rect*>(g_object_steal_data(G_OBJECT(w), kRestoreSizeKey));
  if (!size) return;
  gtk_window_set_resizable(w, FALSE);
  FixSize(w, size->width, size->height);
  gtk_window_resize(w, size->width, size->height);
  delete size;
}

}  // namespace

Status ShowWindowWithCode(void* window, int code) {
  GtkWindow* w = AsWindow(window);
  GtkWidget* widget = GTK_WIDGET(w);
  // GTK forgets a hidden window's place, and a window manager may then put
  // a window of fixed size where it likes (openbox centres it): it comes
  // back where it was.
  if (code != 0 && !gtk_widget_get_visible(widget)) {
    if (auto* at = static_cast<Rect*>(g_object_get_data(G_OBJECT(w), kHiddenAtKey)))
      gtk_window_move(w, XCoordinate(at->x), XCoordinate(at->y));
  }
  auto show_inactive = [&] {
    gboolean focus = gtk_window_get_focus_on_map(w);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(widget);
    gtk_window_set_focus_on_map(w, focus);
  };
  switch (code) {
    case 0:  // SW_HIDE
      if (gtk_widget_get_visible(widget))
        g_object_set_data_full(G_OBJECT(w), kHiddenAtKey, new Rect(GetWindowRect(window)),
                               [](gpointer p) { delete static_cast<Rect*>(p); });
      gtk_widget_hide(widget);
      return Status::Ok();
    case 1:   // SW_SHOWNORMAL
    case 9:   // SW_RESTORE
    case 10:  // SW_SHOWDEFAULT
      Unmaximize(w);
      gtk_window_deiconify(w);
      gtk_window_present(w);
      return Status::Ok();
    case 2:   // SW_SHOWMINIMIZED
    case 6:   // SW_MINIMIZE
    case 7:   // SW_SHOWMINNOACTIVE
    case 11:  // SW_FORCEMINIMIZE
      gtk_window_iconify(w);  // before mapping: a hidden window maps iconic
      gtk_widget_show(widget);
      return Status::Ok();
    case 3:  // SW_SHOWMAXIMIZED
      // No window manager maximises a window of fixed size: the size is
      // free while maximised, and fixed again when restored.
      if (!g_object_get_data(G_OBJECT(w), kRestoreSizeKey)) {
        auto* size = new Rect(GetWindowRect(window));
        gtk_window_get_size(w, &size->width, &size->height);
        g_object_set_data_full(G_OBJECT(w), kRestoreSizeKey, size, [](gpointer p) { delete static_cast<Rect*>(p); });
        gtk_window_set_resizable(w, TRUE);
        gtk_window_set_geometry_hints(w, nullptr, nullptr, GdkWindowHints(0));
        // At once: GTK would send them on its next layout, after the request.
        if (GdkWindow* gw = gtk_widget_get_window(widget)) {
          GdkGeometry none = {};
          gdk_window_set_geometry_hints(gw, &none, GdkWindowHints(0));
        }
      }
      gtk_window_maximize(w);
      gtk_window_present(w);
      return Status::Ok();
    case 4:  // SW_SHOWNOACTIVATE
      Unmaximize(w);
      gtk_window_deiconify(w);
      show_inactive();
      return Status::Ok();
    case 8:  // SW_SHOWNA
      show_inactive();
      return Status::Ok();
    case 5: {  // SW_SHOW: a minimised window stays minimised
      gtk_widget_show(widget);
      GdkWindow* gw = gtk_widget_get_window(widget);
      if (!gw || !(gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_present(w);
      return Status::Ok();
    }
    default:
      return Status::Error(EINVAL, "show code " + std::to_string(code));
  }
}

}  // namespace platform
