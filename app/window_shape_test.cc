/*
 * Checks BuildOutline on pictures made in memory, against hand-written rectangles for small ones
 * and pixel by pixel for random ones. A Picture owns the bytes and lends them out through View, so
 * it must outlive the view. ExpectExactOutline reads the alphas back through Picture's own row
 * arithmetic, not through PictureView::Row, so a mistake in either shows as a mismatch.
 */
#include "app/window_shape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform {
// For comparing outlines in the tests (found by argument-dependent lookup).
bool operator==(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// gtest prints rectangles with this when a comparison fails, for example {0,1 1x2}.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}
}  // namespace platform

namespace {

using platform::Rect;

// A 32-bit picture held by the test; rows may be padded or stored bottom up.
struct Picture {
  int width, height;
  int bits = 32;
  // Must stay declared before `bytes`, whose initializer uses it.
  size_t row_bytes;
  bool bottom_up = false;
  std::vector<uint8_t> bytes;

  // Every pixel starts opaque. Padding keeps the fill 0xEE, which is 238 and so above the
  // threshold: code that strayed into it would see opaque pixels. A row of 97 pixels at 32 bits
  // with 12 bytes of padding takes 388 + 12 = 400 bytes.
  Picture(int w, int h, int bpp = 32, int padding = 0, bool upside_down = false)
      : width(w), height(h), bits(bpp), row_bytes(size_t(w * bpp / 8 + padding)), bottom_up(upside_down),
        bytes(row_bytes * size_t(h), 0xEE) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, 255);
  }
  // With 61 rows stored bottom up, row 0 of the picture is the last in memory, row 60.
  uint8_t* Pixel(int x, int y) {
    size_t row = size_t(bottom_up ? height - 1 - y : y);
    return bytes.data() + row * row_bytes + size_t(x * bits / 8);
  }
  // The three colour bytes are all below the threshold, so reading one of them as alpha would cut
  // the pixel out.
  void Set(int x, int y, uint8_t alpha) {
    uint8_t* p = Pixel(x, y);
    p[0] = 10, p[1] = 20, p[2] = 30;
    if (bits == 32) p[3] = alpha;
  }
  uint8_t Alpha(int x, int y) { return bits == 32 ? Pixel(x, y)[3] : 255; }
  PictureView View() {
    PictureView v;
    v.width = width, v.height = height, v.bits_per_pixel = bits;
    // The first row in memory, even when that is the bottom of the picture; row_order tells the
    // reader which it is.
    v.first_row = bytes.data();
    v.stride = row_bytes;
    v.row_order = bottom_up ? RowOrder::kBottomUp : RowOrder::kTopDown;
    return v;
  }
};

// Rows of '#' (alpha 255) and '.' (alpha 0).
Picture FromArt(const std::vector<std::string>& rows) {
  // The first string sets the width, so there must be one and the others must be at least as long.
  Picture p(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.Set(x, y, rows[y][x] == '#' ? 255 : 0);
  return p;
}

// The outline covers exactly the pixels with alpha >= 150, each once, and its
// rectangles are in the Y-X banded order that the X server checks.
void ExpectExactOutline(Picture& p, const std::vector<Rect>& rects) {
  std::vector<int> cover(size_t(p.width) * p.height, 0);
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    // A failed ASSERT returns from this function, so a rectangle outside the picture never reaches
    // the counting below, which would write past `cover`.
    ASSERT_GT(r.width, 0);
    ASSERT_GT(r.height, 0);
    ASSERT_GE(r.x, 0);
    ASSERT_GE(r.y, 0);
    ASSERT_LE(r.x + r.width, p.width);
    ASSERT_LE(r.y + r.height, p.height);
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) ++cover[size_t(y) * p.width + x];
    if (i == 0) continue;
    const Rect& q = rects[i - 1];
    if (q.y == r.y) {
      ASSERT_EQ(q.height, r.height) << "rect " << i << " breaks its band";
      // The gap must be real: runs that touch should have been one run. {0,0 1x3} and {2,0 2x3}
      // pass, as 0 + 1 < 2.
      ASSERT_LT(q.x + q.width, r.x) << "rect " << i << " not left-sorted or touches its neighbour";
    } else {
      // A gap between bands is allowed, for rows with no opaque pixel. Equal rows left unmerged
      // would pass too; the exact lists of the small cases catch those.
      ASSERT_GE(r.y, q.y + q.height) << "rect " << i << " overlaps the band above";
    }
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      ASSERT_EQ(cover[size_t(y) * p.width + x], p.Alpha(x, y) >= kOpaqueAlpha ? 1 : 0)
          << "pixel " << x << "," << y << " alpha " << int(p.Alpha(x, y));
}

TEST(BuildOutline, SmallPicturesGiveExactlyTheirBands) {
  // In the hole, rows 1 and 2 both have the runs [0,1) and [3,5), so they merge into one band of
  // height 2. In the case after it, rows 1 and 2 share only the run [2,3); a band needs the whole
  // row to match, so that column is split.
  struct Case {
    const char* name;
    std::vector<std::string> art;
    std::vector<Rect> want;
  } cases[] = {
      {"opaque", {"####", "####", "####"}, {{0, 0, 4, 3}}},
      {"column cut top to bottom", {"#.##", "#.##", "#.##"}, {{0, 0, 1, 3}, {2, 0, 2, 3}}},
      {"hole in the middle", {"#####", "#..##", "#..##", "#####"},
       {{0, 0, 5, 1}, {0, 1, 1, 2}, {3, 1, 2, 2}, {0, 3, 5, 1}}},
      {"run reaching the bottom row, next column opaque from row 0", {"###", "#.#", "..#"},
       {{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {2, 2, 1, 1}}},
      {"rounded corners", {".##.", "####", ".##."}, {{1, 0, 2, 1}, {0, 1, 4, 1}, {1, 2, 2, 1}}},
      {"all transparent", {"...", "..."}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = FromArt(c.art);
    std::vector<Rect> got = BuildOutline(p.View());
    EXPECT_EQ(got, c.want);
    ExpectExactOutline(p, got);
  }
}

TEST(BuildOutline, ThresholdIs150) {
  Picture p(4, 1);
  p.Set(0, 0, 149);
  p.Set(1, 0, 150);
  p.Set(2, 0, 0);
  p.Set(3, 0, 255);
  std::vector<Rect> got = BuildOutline(p.View());
  EXPECT_EQ(got, (std::vector<Rect>{{1, 0, 1, 1}, {3, 0, 1, 1}}));
}

TEST(BuildOutline, PictureWithoutAlphaIsItsFullRectangle) {
  Picture p(5, 3, 24);
  p.bytes.assign(p.bytes.size(), 0);  // would be transparent if read as alpha
  EXPECT_EQ(BuildOutline(p.View()), (std::vector<Rect>{{0, 0, 5, 3}}));
}

TEST(BuildOutline, NothingForAnEmptyPicture) {
  PictureView none;
  EXPECT_TRUE(BuildOutline(none).empty());
  Picture p(3, 3);
  // This view keeps valid memory and a width, so the zero height alone must give the empty result.
  PictureView v = p.View();
  v.height = 0;
  EXPECT_TRUE(BuildOutline(v).empty());
}

TEST(BuildOutline, RandomPicturesMatchTheThresholdPixelByPixel) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same
  // pictures on every run and platform.
  std::mt19937 rng(7);
  struct Layout {
    int padding;
    bool bottom_up;
  } layouts[] = {{0, false}, {12, false}, {4, true}};
  for (const Layout& l : layouts) {
    for (int density : {2, 10, 60}) {  // per cent of pixels that flip state
      SCOPED_TRACE("padding " + std::to_string(l.padding) + (l.bottom_up ? " bottom-up" : "") + " density " +
                   std::to_string(density));
      Picture p(97, 61, 32, l.padding, l.bottom_up);
      // The state carries over from one row to the next, so runs also touch the left and right
      // edges.
      bool opaque = true;
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          if (int(rng() % 100) < density) opaque = !opaque;
          // Alphas near the threshold as well as at the extremes.
          uint8_t a = opaque ? uint8_t(150 + rng() % 106) : uint8_t(rng() % 150);
          p.Set(x, y, a);
        }
      ExpectExactOutline(p, BuildOutline(p.View()));
    }
  }
}

}  // namespace
