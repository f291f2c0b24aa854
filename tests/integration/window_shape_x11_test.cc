// The window stand-ins against a real X server: outlines read back from the
// server, what shows through a cut-out and where clicks land, moves and show
// codes. Runs bare (no window manager) or with openbox (--with-wm).
// gtest and our headers first: Xlib's macros (None, Bool, Status) break
// their declarations.
#include <gtest/gtest.h>
// clang-format off
#include "app/window_shape.h"
#include "platform/event_loop.h"
#include "platform/view/image.h"
#include "platform/view/window_ops.h"
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format on

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/x_display.h"

namespace {

// Empty means the tests may run. main() has it filled when the X server, the window manager or GTK
// fails to start, before RUN_ALL_TESTS(), and SetUp() turns the text into a skip, so a machine
// without Xvfb reports skipped tests instead of failed ones.
std::string g_skip;  // why the tests cannot run here
// Set by --with-wm. It makes main() start the window manager and lets ShowCodes go on to the
// minimising and maximising codes.
bool g_with_wm = false;

using platform::Rect;

// Spins the GTK loop until done() or a generous deadline (a loaded CI box).
template <typename F>
bool SpinUntil(F done, int ms = 15000) {
  // The steady clock keeps the deadline independent of changes to the wall clock.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition comes before the deadline and the event loop, so one that already holds returns
  // true without handling a single event.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Replies from the server arrive in their own time; the short sleep keeps the polling from
    // using a whole core while it waits for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Display* Dpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
// The widget has to be realised: before that gtk_widget_get_window() gives null. Viewable()
// therefore tests for the window first.
Window Xid(GtkWidget* w) { return GDK_WINDOW_XID(gtk_widget_get_window(w)); }

// A picture with rounded corners, a round hole and a row of alphas 0..255,
// anti-aliased edges included, so the threshold decides real pixels.
std::unique_ptr<platform::Image> TestPicture(int w, int h, int hole_x, int hole_y, int hole_r) {
  // A new pixbuf's memory is not cleared, so the loop below writes the four bytes of every pixel,
  // the transparent ones too.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  // Rows may be padded at their end, so a row is found through the stride and not through w * 4.
  int stride = gdk_pixbuf_get_rowstride(pb);
  const double r = 20;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Clamps the pixel to the rectangle of corner centres. For w = 240 those lie at x = 20 and
      // 219: x = 5 gives cx = 20, while x = 100 gives 100 and so no horizontal distance. Only
      // pixels in the four corner squares get a distance on both axes.
      double cx = x < r ? r : x > w - 1 - r ? w - 1 - r : x;
      double cy = y < r ? r : y > h - 1 - r ? h - 1 - r : y;
      double corner = r + 0.5 - std::hypot(x - cx, y - cy);        // > 0 inside
      double hole = std::hypot(x - hole_x, y - hole_y) - hole_r;  // > 0 outside
      // The smaller distance to an edge, cut to 0..1, becomes the alpha. A pixel 0.5 inside an
      // edge gets 127 and stays below the threshold of 150, one a full unit inside gets 255.
      double a = std::min(std::max(std::min(corner, hole), 0.0), 1.0) * 255;
      // The ramp overwrites the middle row, hole included. In a 240-pixel-wide picture it runs
      // from 0 to 239, so x = 149 is out and x = 150 is in. A hole centred at x = 120 with radius
      // 25 stays cut out there, because its alphas reach only about 145.
      if (y == h / 2 && x < 256) a = x;
      guchar* p = px + y * stride + x * 4;
      p[0] = 200, p[1] = 30, p[2] = 30, p[3] = guchar(a);
    }
  // The picture goes through PNG and our own decoder, so the tests work on the pixel layout that
  // DecodePng() delivers and not on the pixbuf's.
  gchar* buf;
  gsize len;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(pb);
  auto img = platform::DecodePng(buf, len);
  g_free(buf);
  return img.ok() ? std::move(img).value() : nullptr;
}

// The view only points into img.pixels, so the image has to outlive it and must not be resized
// meanwhile.
PictureView View(const platform::Image& img) {
  PictureView v;
  v.width = img.width, v.height = img.height, v.bits_per_pixel = img.bits_per_pixel;
  v.first_row = img.pixels.data(), v.stride = img.stride;
  return v;
}

// Which of the w x h pixels the picture gives the window.
std::vector<char> Wanted(const platform::Image& img) {
  // States the threshold rule a second time, apart from BuildOutline(), so that the outline is
  // compared with something it did not compute itself.
  std::vector<char> m(size_t(img.width) * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) m[size_t(y) * img.width + x] = img.Row(y)[x * 4 + 3] >= 150;
  return m;
}

// The server's shape of `kind`, as a w x h pixel mask; -1 marks a rectangle
// that reaches outside w x h.
std::vector<char> ServerShape(GtkWidget* win, int kind, int w, int h) {
  int n = 0, ordering = 0;
  // This asks the server and waits for its reply, which comes after the earlier requests of this
  // connection were handled. A shape set just before can be read back without spinning the loop.
  XRectangle* rs = XShapeGetRectangles(Dpy(), Xid(win), kind, &n, &ordering);
  std::vector<char> m(size_t(w) * h, 0);
  for (int i = 0; i < n; ++i) {
    const XRectangle& r = rs[i];
    // One stray rectangle spoils the whole mask: -1 equals neither 0 nor 1, so the comparison with
    // a wanted mask fails instead of quietly clipping. With w = 240, x = 230 and width 20 reach
    // 250 and trigger it.
    if (r.x < 0 || r.y < 0 || r.x + r.width > w || r.y + r.height > h) {
      m.assign(m.size(), -1);
      break;
    }
    // Painting the rectangles into pixels makes the result independent of how the server splits,
    // merges or orders them.
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) m[size_t(y) * w + x] = 1;
  }
  if (rs) XFree(rs);
  return m;
}

// Reads from the root window, whose image includes the windows visible on it, so the value is what
// the screen shows at that point. The failure value ~0 lies outside the 24-bit mask and cannot
// match a colour.
unsigned long ScreenPixel(int x, int y) {
  XImage* img = XGetImage(Dpy(), DefaultRootWindow(Dpy()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return ~0ul;
  unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// Counts presses on one window. A quick second press also brings a GDK_2BUTTON_PRESS event, which
// the type check leaves out so that one press counts once. The handler is static because GTK calls
// it as a C function and passes the counter as user data.
struct Clicks {
  int count = 0;
  static gboolean On(GtkWidget*, GdkEventButton* e, gpointer self) {
    if (e->type == GDK_BUTTON_PRESS) ++static_cast<Clicks*>(self)->count;
    return TRUE;
  }
};

class WindowShapeX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
  }
  void TearDown() override {
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
    // Handles what destroying the windows has queued, so that it is not left for the next test's
    // loop.
    SpinUntil([] { return !gtk_events_pending(); });
  }

  // An undecorated window painted in one colour (0xRRGGBB).
  GtkWidget* MakeWindow(const Rect& r, unsigned colour, Clicks* clicks = nullptr) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Without decorations a window manager has no frame to add, which keeps the outer rectangle
    // equal to the one asked for.
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    GtkCssProvider* css = gtk_css_provider_new();
    char text[64];
    // The six-digit padding matters: 0x0000ff has to come out as #0000ff, since #ff is no colour
    // in CSS.
    snprintf(text, sizeof text, "window { background-color: #%06x; }", colour);
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference by now, so ours is given up.
    g_object_unref(css);
    if (clicks) {
      gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
      g_signal_connect(w, "button-press-event", G_CALLBACK(Clicks::On), clicks);
    }
    // The place and size are asked for before the first show; ShowAt() later waits until the
    // server agrees.
    platform::MoveResizeWindow(w, r);
    windows_.push_back(w);
    return w;
  }

  // Asks the server for the map state instead of trusting GTK's own flag, which changes before the
  // server has acted.
  static bool Viewable(GtkWidget* w) {
    XWindowAttributes a;
    return gtk_widget_get_window(w) && XGetWindowAttributes(Dpy(), Xid(w), &a) && a.map_state == IsViewable;
  }
  static bool At(GtkWidget* w, const Rect& r) {
    Rect g = platform::GetWindowRect(w);
    return g.x == r.x && g.y == r.y && g.width == r.width && g.height == r.height;
  }
  // Mapping and placing are asynchronous, so both are awaited together before a test looks at the
  // window.
  void ShowAt(GtkWidget* w, const Rect& r) {
    gtk_widget_show(w);
    ASSERT_TRUE(SpinUntil([&] { return Viewable(w) && At(w, r); }));
  }

  // The windows of the running test; TearDown() destroys them, so tests must not do so themselves.
  std::vector<GtkWidget*> windows_;
};

TEST_F(WindowShapeX11, BoundingAndInputShapeAreThePicturesPixels) {
  auto first = TestPicture(240, 160, 120, 80, 25);
  auto second = TestPicture(240, 160, 60, 50, 30);
  ASSERT_TRUE(first && second);
  GtkWidget* w = MakeWindow({100, 100, 240, 160}, 0xff0000);
  // Before the window is first shown, then replaced while it is on screen.
  ASSERT_TRUE(platform::SetWindowShape(w, BuildOutline(View(*first)), true).ok());
  ShowAt(w, {100, 100, 240, 160});
  EXPECT_EQ(ServerShape(w, ShapeBounding, 240, 160), Wanted(*first));
  EXPECT_EQ(ServerShape(w, ShapeInput, 240, 160), Wanted(*first));

  // The second hole lies elsewhere and is larger, so any part of the first outline that was added
  // to instead of replaced would show in the masks.
  ASSERT_TRUE(platform::SetWindowShape(w, BuildOutline(View(*second)), true).ok());
  EXPECT_EQ(ServerShape(w, ShapeBounding, 240, 160), Wanted(*second));
  EXPECT_EQ(ServerShape(w, ShapeInput, 240, 160), Wanted(*second));
}

TEST_F(WindowShapeX11, OutlineTooLargeForOneRequestIsAppliedWhole) {
  // A pixel checkerboard: 75000 rectangles, more than one request can carry.
  platform::Image img;
  // Half of 500 x 300 pixels are set and none touches another along a row, so each needs a
  // rectangle of its own. At 8 bytes each that is 600000 bytes, while the 16-bit length of a plain
  // X request ends at 262140.
  img.width = 500, img.height = 300, img.bits_per_pixel = 32, img.stride = 2000;
  img.pixels.resize(img.stride * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.pixels[y * img.stride + x * 4 + 3] = (x + y) % 2 ? 255 : 0;
  std::vector<Rect> outline = BuildOutline(View(img));
  ASSERT_EQ(outline.size(), 75000u);
  GtkWidget* w = MakeWindow({0, 0, 500, 300}, 0x00ff00);
  ASSERT_TRUE(platform::SetWindowShape(w, outline, true).ok());
  EXPECT_EQ(ServerShape(w, ShapeBounding, 500, 300), Wanted(img));
  EXPECT_EQ(ServerShape(w, ShapeInput, 500, 300), Wanted(img));
  // And back to a few rectangles: nothing of the big shape is left.
  ASSERT_TRUE(platform::SetWindowShape(w, {{0, 0, 10, 10}}, true).ok());
  std::vector<char> small(500 * 300, 0);
  // The expected mask is a 10 x 10 square at the top left, in rows of 500.
  for (int y = 0; y < 10; ++y) memset(&small[y * 500], 1, 10);
  EXPECT_EQ(ServerShape(w, ShapeBounding, 500, 300), small);
}

TEST_F(WindowShapeX11, CutOutShowsWhatIsBeneathAndPassesClicksThrough) {
  // Three distinct colours, so that one screen pixel tells whether the root, the lower window or
  // the shaped window is seen there.
  const unsigned long kRoot = 0x00c000, kBeneath = 0x0000ff, kShaped = 0xff0000;
  XSetWindowBackground(Dpy(), DefaultRootWindow(Dpy()), kRoot);
  // Setting the background does not repaint the root; clearing it does.
  XClearWindow(Dpy(), DefaultRootWindow(Dpy()));

  Clicks beneath_clicks, shaped_clicks;
  GtkWidget* beneath = MakeWindow({150, 150, 200, 100}, unsigned(kBeneath), &beneath_clicks);
  ShowAt(beneath, {150, 150, 200, 100});
  auto pic = TestPicture(240, 160, 120, 80, 25);  // hole centred at 220, 180 on screen
  GtkWidget* shaped = MakeWindow({100, 100, 240, 160}, unsigned(kShaped), &shaped_clicks);
  ASSERT_TRUE(platform::SetWindowShape(shaped, BuildOutline(View(*pic)), true).ok());
  ShowAt(shaped, {100, 100, 240, 160});

  // In picture coordinates this is (120, 20), solid and well above the hole, and the next point is
  // the hole's centre, where the lower window lies behind. Both are polled because painting
  // happens some time after mapping.
  EXPECT_TRUE(SpinUntil([&] { return ScreenPixel(220, 120) == kShaped; })) << std::hex << ScreenPixel(220, 120);
  EXPECT_TRUE(SpinUntil([&] { return ScreenPixel(220, 180) == kBeneath; })) << std::hex << ScreenPixel(220, 180);
  // Picture pixel (1, 1) is about 26.9 away from the corner's centre at (20, 20), beyond the
  // radius, and the lower window starts only at 150, so the root shows.
  EXPECT_EQ(ScreenPixel(101, 101), kRoot) << "cut-out corner";

  // The pixel checks above have already counted by now; only the clicks are left out.
  if (!zltest::HaveProgram("xdotool")) GTEST_SKIP() << "no xdotool for the clicks (Debian package xdotool)";
  // system() returns once xdotool is done, but the press reaches the counter only when SpinUntil()
  // runs the loop.
  ASSERT_EQ(system("xdotool mousemove 220 180 click 1"), 0);
  EXPECT_TRUE(SpinUntil([&] { return beneath_clicks.count == 1; }));
  ASSERT_EQ(system("xdotool mousemove 220 120 click 1"), 0);
  EXPECT_TRUE(SpinUntil([&] { return shaped_clicks.count == 1; }));
  // The second click must not have reached the lower window as well.
  EXPECT_EQ(beneath_clicks.count, 1);
}

TEST_F(WindowShapeX11, MovesFromWhereTheWindowIs) {
  GtkWidget* w = MakeWindow({50, 60, 300, 200}, 0x808080);
  ShowAt(w, {50, 60, 300, 200});
  // Read once and used for both moves: 50 - 30 and 60 - 45 give (20, 15), then 50 + 400 gives
  // (450, 60). The second result shows that MoveWindowTo() takes absolute positions and does not
  // add to the first move.
  Rect r = platform::GetWindowRect(w);
  platform::MoveWindowTo(w, r.x - 30, r.y - 45);
  EXPECT_TRUE(SpinUntil([&] { return At(w, {20, 15, 300, 200}); }));
  platform::MoveWindowTo(w, r.x + 400, r.y);
  EXPECT_TRUE(SpinUntil([&] { return At(w, {450, 60, 300, 200}); }));
  platform::MoveResizeWindow(w, {-10, -20, 200, 100});  // a picture larger than the screen goes negative
  EXPECT_TRUE(SpinUntil([&] { return At(w, {-10, -20, 200, 100}); }));
}

TEST_F(WindowShapeX11, ShowCodes) {
  GtkWidget* w = MakeWindow({200, 200, 120, 80}, 0x404040);
  ShowAt(w, {200, 200, 120, 80});
  ASSERT_TRUE(platform::SetWindowShape(w, {{0, 0, 60, 80}}, true).ok());
  // GDK updates this state from events, so it has to be read again inside SpinUntil() and not once
  // beforehand.
  auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(w)); };

  // Code 0 hides the window and 5 shows it again, at its old place and size.
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 0).ok());
  EXPECT_TRUE(SpinUntil([&] { return !Viewable(w); }));
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 5).ok());
  EXPECT_TRUE(SpinUntil([&] { return Viewable(w) && At(w, {200, 200, 120, 80}); }));
  std::vector<char> half(120 * 80, 0);
  for (int y = 0; y < 80; ++y) memset(&half[y * 120], 1, 60);
  EXPECT_EQ(ServerShape(w, ShapeBounding, 120, 80), half) << "the outline outlives a hide";

  for (int code : {-1, 12, 99}) EXPECT_EQ(platform::ShowWindowWithCode(w, code).code(), EINVAL) << code;
  // A refused code must leave the window as it was, still on screen.
  EXPECT_TRUE(Viewable(w));

  if (!g_with_wm) return;  // minimising and maximising need a window manager
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 6).ok());
  EXPECT_TRUE(SpinUntil([&] { return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  // Code 9 brings the minimised window back; below, 3 maximises it and 1 returns it to its normal
  // state. Each step starts from the state the one before was seen to reach.
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 9).ok());
  EXPECT_TRUE(SpinUntil([&] { return Viewable(w) && !(state() & GDK_WINDOW_STATE_ICONIFIED); }));
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 3).ok());
  EXPECT_TRUE(SpinUntil([&] { return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }));
  ASSERT_TRUE(platform::ShowWindowWithCode(w, 1).ok());
  EXPECT_TRUE(SpinUntil([&] { return !(state() & GDK_WINDOW_STATE_MAXIMIZED); }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has taken its own flags out of argv by now, so what is left is ours or GTK's.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--with-wm") g_with_wm = true;
  zltest::XDisplay x;
  // The window manager needs the running server, hence the order. Whichever fails leaves its
  // reason in g_skip, and GTK is then not initialised.
  if (x.Start("1280x1024x24", &g_skip) && (!g_with_wm || x.StartWindowManager(&g_skip))) {
    // Has to come before GTK is initialised; otherwise GDK could pick another backend, such as
    // Wayland, from the session's environment.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) g_skip = "GTK cannot open " + x.name();
  }
  // Runs even when g_skip is set, so that the tests are listed as skipped.
  int rc = RUN_ALL_TESTS();
  // _exit() does not flush stdio buffers, so the end of the report would be lost without this.
  fflush(stdout);
  x.Stop();
  _exit(rc);  // the X server is gone: leave before GDK notices
}
