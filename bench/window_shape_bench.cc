// The window's outline: the banded row scan (BuildOutline) beside the least
// any builder must do, one pass over the alpha bytes, and beside GDK's own
// way, gdk_cairo_region_create_from_surface; and the X server's time to apply
// the outline to a mapped window (SetWindowShape: XShapeCombineRectangles for
// the bounding and the input shape, then the XSync round trip), on a private
// Xvfb this program starts. On the demo background and on a noisy 4K alpha.
//
//   build/bench/window_shape_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// GDK is handed a surface whose alpha is already cut at the launcher's
// threshold (making that surface is not timed), so it builds the same
// outline; the program checks that it does. GDK adds one rectangle per run
// of each row to its region, and Xvfb clips each rectangle it paints against
// every other: both grow quadratically with the rectangles, so on the noisy
// picture they get its top 32 rows (noisy_3840x32), beside the banded scan
// and the one pass over the same rows.
//
// Counters: rects, the rectangles of the outline; opaque, the pixels kept.
// clang-format off
#include "bench/summary.h"
#include "app/window_shape.h"
#include "platform/view/image.h"
#include "platform/view/window_ops.h"
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro that would hide platform::Status.
#undef Status
// clang-format on
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using platform::Rect;

// A picture, its outline, and a surface GDK reads the same outline from.
struct Picture {
  std::unique_ptr<platform::Image> image;
  std::vector<Rect> outline;
  cairo_surface_t* surface = nullptr;

  PictureView View() const {
    PictureView v;
    v.width = image->width, v.height = image->height, v.bits_per_pixel = image->bits_per_pixel;
    v.first_row = image->pixels.data(), v.stride = image->stride;
    return v;
  }
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "window_shape_bench: %s\n", why.c_str());
  std::exit(1);
}

// Opaque black where the launcher keeps the pixel, clear where it cuts.
cairo_surface_t* ThresholdSurface(const PictureView& v) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, v.width, v.height);
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < v.height; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    const uint8_t* row = v.Row(y);
    for (int x = 0; x < v.width; ++x) out[x] = row[4 * x + 3] >= kOpaqueAlpha ? 0xff000000u : 0u;
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// GDK's region must be the outline itself, or the comparison means nothing.
void CheckSame(const char* name, const Picture& p) {
  std::vector<cairo_rectangle_int_t> rects;
  for (const Rect& a : p.outline) rects.push_back({a.x, a.y, a.width, a.height});
  cairo_region_t* ours = cairo_region_create_rectangles(rects.data(), int(rects.size()));
  cairo_region_t* gdk = gdk_cairo_region_create_from_surface(p.surface);
  const bool same = cairo_region_equal(ours, gdk);
  cairo_region_destroy(ours);
  cairo_region_destroy(gdk);
  if (!same) Fail(std::string("GDK's region differs from the outline on ") + name);
}

std::unique_ptr<Picture> Make(std::unique_ptr<platform::Image> image) {
  auto p = std::make_unique<Picture>();
  p->image = std::move(image);
  p->outline = BuildOutline(p->View());
  p->surface = ThresholdSurface(p->View());
  return p;
}

const Picture& Demo() {
  static std::unique_ptr<Picture> p = [] {
    auto img = platform::LoadPngFile(ZL_SOURCE_DIR "/html/res/background.png");
    if (!img.ok()) Fail(img.status().message());
    return Make(std::move(img).value());
  }();
  return *p;
}

// 3840 x `rows` of a 3840 x 2160 picture whose state flips at random down
// each column, on average once in 24 pixels, alphas spread on both sides of
// the threshold.
std::unique_ptr<platform::Image> Noisy4K(int rows) {
  auto img = std::make_unique<platform::Image>();
  img->width = 3840, img->height = rows, img->bits_per_pixel = 32, img->stride = 3840 * 4;
  img->pixels.resize(img->stride * size_t(rows));
  std::mt19937 rng(1);
  for (int x = 0; x < img->width; ++x) {
    bool opaque = true;
    for (int y = 0; y < 2160; ++y) {
      if (rng() % 24 == 0) opaque = !opaque;
      const uint8_t alpha = opaque ? uint8_t(150 + rng() % 106) : uint8_t(rng() % 150);
      if (y < rows) img->pixels[size_t(y) * img->stride + size_t(x) * 4 + 3] = alpha;
    }
  }
  return img;
}

const Picture& Noisy() {
  static std::unique_ptr<Picture> p = Make(Noisy4K(2160));
  return *p;
}

const Picture& NoisyTop() {
  static std::unique_ptr<Picture> p = Make(Noisy4K(32));
  return *p;
}

// ---- building ----

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "alpha is the high byte of a pixel word");

// Every alpha byte read once and compared with the threshold, in vector
// code: no builder can do less.
__attribute__((optimize("O3"))) int64_t CountOpaque(const PictureView& v) {
  int64_t n = 0;
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* row = v.Row(y);
    for (int x = 0; x < v.width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * x, 4);
      n += pixel >= uint32_t(kOpaqueAlpha) << 24;
    }
  }
  return n;
}

void OnePass(benchmark::State& state, const Picture& (*picture)()) {
  const PictureView v = picture().View();
  int64_t opaque = 0;
  for (auto _ : state) {
    opaque = CountOpaque(v);
    benchmark::DoNotOptimize(opaque);
  }
  state.counters["opaque"] = double(opaque);
}

void Banded(benchmark::State& state, const Picture& (*picture)()) {
  const PictureView v = picture().View();
  size_t rects = 0;
  for (auto _ : state) {
    std::vector<Rect> outline = BuildOutline(v);
    rects = outline.size();
    benchmark::DoNotOptimize(outline.data());
  }
  state.counters["rects"] = double(rects);
}

void GdkRegion(benchmark::State& state, const Picture& (*picture)()) {
  cairo_surface_t* surface = picture().surface;
  int rects = 0;
  for (auto _ : state) {
    cairo_region_t* region = gdk_cairo_region_create_from_surface(surface);
    rects = cairo_region_num_rectangles(region);
    cairo_region_destroy(region);
  }
  state.counters["rects"] = double(rects);
}

// ---- applying, on a private X server ----

struct XServer {
  pid_t pid = -1;
  std::string error;

  XServer() {
    int fds[2];
    if (pipe(fds) != 0) {
      error = "pipe failed";
      return;
    }
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the bench, however it ends
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      if (!freopen("/dev/null", "w", stderr)) _exit(127);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3840x2160x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      error = "no Xvfb (Debian package xvfb)";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) error = "GTK cannot open the display";
  }
  ~XServer() {
    if (pid <= 0) return;
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

XServer& Server() {
  static XServer server;
  return server;
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// A mapped, unshaped window of the picture's size: the outline is applied,
// then taken off again outside the timing.
void XApply(benchmark::State& state, const Picture& (*picture)()) {
  XServer& server = Server();
  if (!server.error.empty()) {
    state.SkipWithError(server.error.c_str());
    return;
  }
  const Picture& p = picture();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(window), p.image->width, p.image->height);
  gtk_widget_show(window);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
  XSync(dpy, False);
  Drain();
  for (auto _ : state) {
    platform::Status applied = platform::SetWindowShape(window, p.outline, true);
    state.PauseTiming();
    if (!applied.ok()) {
      state.SkipWithError(applied.message().c_str());
      state.ResumeTiming();
      break;
    }
    XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, 0, ShapeSet);
    XShapeCombineMask(dpy, xid, ShapeInput, 0, 0, 0, ShapeSet);
    XSync(dpy, False);
    Drain();
    state.ResumeTiming();
  }
  state.counters["rects"] = double(p.outline.size());
  gtk_widget_destroy(window);
  Drain();
}

BENCHMARK_CAPTURE(OnePass, demo_992x536, Demo)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Banded, demo_992x536, Demo)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GdkRegion, demo_992x536, Demo)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(XApply, demo_992x536, Demo)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_CAPTURE(OnePass, noisy_3840x2160, Noisy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Banded, noisy_3840x2160, Noisy)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(OnePass, noisy_3840x32, NoisyTop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Banded, noisy_3840x32, NoisyTop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GdkRegion, noisy_3840x32, NoisyTop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(XApply, noisy_3840x32, NoisyTop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  CheckSame("the demo background", Demo());
  CheckSame("the noisy picture's top rows", NoisyTop());
  std::vector<zlbench::Ratio> ratios;
  for (std::string pic : {"/demo_992x536", "/noisy_3840x2160", "/noisy_3840x32"}) {
    ratios.push_back({{"Banded" + pic}, {"OnePass" + pic}});
    if (pic == "/noisy_3840x2160") continue;
    ratios.push_back({{"GdkRegion" + pic}, {"Banded" + pic}});
    ratios.push_back({{"XApply" + pic}, {"Banded" + pic}});
    ratios.push_back({{"GdkRegion" + pic, "XApply" + pic}, {"Banded" + pic, "XApply" + pic}});
  }
  return zlbench::Main(argc, argv, std::move(ratios));
}
