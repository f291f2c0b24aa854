// Building the window's outline: the banded row scan beside the plain way,
// one exclusive-or per transparent column run into a cairo region, on the
// demo background and on a noisy 4K alpha.
//
//   build/bench/window_shape_bench [--benchmark_filter=...]
//
// Counters: rects, the rectangles the outline hands to the X server (or the
// region holds); runs, the transparent column runs the region took in;
// columns, how many columns it got through within its budget.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/window_shape.h"
#include "platform/image.h"

namespace {

PictureView View(const platform::Image& img) {
  PictureView v;
  v.width = img.width, v.height = img.height, v.bits_per_pixel = img.bits_per_pixel;
  v.first_row = img.pixels.data(), v.stride = img.stride;
  return v;
}

const platform::Image& Demo() {
  static std::unique_ptr<platform::Image> img = [] {
    auto p = platform::LoadPngFile(ZL_SOURCE_DIR "/html/res/background.png");
    if (!p.ok()) {
      std::fprintf(stderr, "%s\n", p.status().message().c_str());
      std::exit(1);
    }
    return std::move(p).value();
  }();
  return *img;
}

// 3840 x 2160, the state flipping at random down each column, on average
// once in `period` pixels, alphas spread on both sides of the threshold.
std::unique_ptr<platform::Image> Noisy4K(unsigned period) {
  auto p = std::make_unique<platform::Image>();
  p->width = 3840, p->height = 2160, p->bits_per_pixel = 32, p->stride = 3840 * 4;
  p->pixels.resize(p->stride * p->height);
  std::mt19937 rng(1);
  for (int x = 0; x < p->width; ++x) {
    bool opaque = true;
    for (int y = 0; y < p->height; ++y) {
      if (rng() % period == 0) opaque = !opaque;
      p->pixels[size_t(y) * p->stride + x * 4 + 3] = opaque ? uint8_t(150 + rng() % 106) : uint8_t(rng() % 150);
    }
  }
  return p;
}

// One XOR per transparent run of each column, against the growing region.
// Stops after the column during which `budget` ran out; *columns says how
// many were done.
cairo_region_t* XorPerRun(const PictureView& p, std::chrono::duration<double> budget, int64_t* runs,
                          int* columns) {
  auto end = std::chrono::steady_clock::now() + budget;
  cairo_rectangle_int_t all = {0, 0, p.width, p.height};
  cairo_region_t* outline = cairo_region_create_rectangle(&all);
  *runs = 0;
  int x = 0;
  for (; x < p.width && std::chrono::steady_clock::now() < end; ++x) {
    auto alpha = [&](int row) { return p.Row(row)[x * 4 + 3]; };
    int y = 0;
    while (y < p.height) {
      if (alpha(y) >= kOpaqueAlpha) {
        ++y;
        continue;
      }
      int y1 = y + 1;
      while (y1 < p.height && alpha(y1) < kOpaqueAlpha) ++y1;
      cairo_rectangle_int_t r = {x, y, 1, y1 - y};
      cairo_region_t* run = cairo_region_create_rectangle(&r);
      cairo_region_xor(outline, run);
      cairo_region_destroy(run);
      ++*runs;
      y = y1 + 1;
    }
  }
  *columns = x;
  return outline;
}

void Banded(benchmark::State& state, const platform::Image& img) {
  PictureView v = View(img);
  size_t rects = 0;
  for (auto _ : state) {
    std::vector<platform::Rect> outline = BuildOutline(v);
    rects = outline.size();
    benchmark::DoNotOptimize(outline.data());
  }
  state.counters["rects"] = double(rects);
}

// The one-XOR-per-run construction grows quadratically with the runs: on the
// noisy picture it is given a time budget, and when that runs out the
// counters say how far it came; full_s_at_least scales the time to all
// columns linearly, which underestimates it.
void CairoXorPerRun(benchmark::State& state, const platform::Image& img) {
  PictureView v = View(img);
  const std::chrono::seconds budget(state.range(0));
  int64_t runs = 0, rects = 0;
  int columns = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    cairo_region_t* outline = XorPerRun(v, budget, &runs, &columns);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rects = cairo_region_num_rectangles(outline);
    cairo_region_destroy(outline);
    if (columns < v.width) state.counters["full_s_at_least"] = took.count() * v.width / std::max(columns, 1);
  }
  state.counters["rects"] = double(rects);
  state.counters["runs"] = double(runs);
  state.counters["columns"] = columns;
}

const platform::Image& Noisy() {
  static std::unique_ptr<platform::Image> img = Noisy4K(24);
  return *img;
}

BENCHMARK_CAPTURE(Banded, demo_992x536, Demo())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CairoXorPerRun, demo_992x536, Demo())->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Banded, noisy_3840x2160, Noisy())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CairoXorPerRun, noisy_3840x2160, Noisy())->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
