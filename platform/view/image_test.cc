/*
 * Round trips through the decoder: pictures are computed from a formula per pixel, encoded in
 * memory by gdk-pixbuf, decoded again and compared with the same formula. Most refusal cases are
 * cut or patched from one good encoding, and the file test writes its picture into a temporary
 * folder first.
 */
#include "platform/view/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Encodes a w x h picture whose pixel (x, y) is fill(x, y) = {r, g, b, a}.
template <typename Fill>
std::string Encode(const char* format, int w, int h, bool alpha, Fill fill) {
  // gdk-pixbuf pads rows to four bytes: a 2 pixel row without alpha holds 6 bytes in a stride of
  // 8. Hence the indexing by stride here, and the decoder has padding to drop.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = fill(x, y);
      // Without alpha n is 3, and the fourth value of fill is ignored.
      for (int i = 0; i < n; ++i) px[y * stride + x * n + i] = c[i];
    }
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, format, nullptr, nullptr));
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

struct Rgba {
  guchar v[4];
  guchar operator[](int i) const { return v[i]; }
};

TEST(DecodePng, AlphaPictureArrivesAsStraightBgra) {
  // Pixel (2, 1) is r 202, g 10, b 51, a 121. Pixel (0, 0) has alpha 0, where premultiplied
  // colours would all be 0.
  std::string png = Encode("png", 3, 2, true, [](int x, int y) { return Rgba{{guchar(200 + x), 10, guchar(50 + y), guchar(x * 60 + y)}}; });
  auto decoded = DecodePng(png.data(), png.size());
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  const Image& img = **decoded;
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.bits_per_pixel, 32);
  EXPECT_EQ(img.stride, 12u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = img.Row(y) + x * 4;
      // Colour unchanged by a low alpha: not premultiplied.
      EXPECT_EQ(p[0], 50 + y);
      EXPECT_EQ(p[1], 10);
      EXPECT_EQ(p[2], 200 + x);
      EXPECT_EQ(p[3], x * 60 + y);
    }
}

TEST(DecodePng, PictureWithoutAlphaArrivesAs24BitBgr) {
  std::string png = Encode("png", 2, 2, false, [](int x, int y) { return Rgba{{guchar(x), guchar(y), 99, 0}}; });
  auto decoded = DecodePng(png.data(), png.size());
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  const Image& img = **decoded;
  EXPECT_EQ(img.bits_per_pixel, 24);
  EXPECT_EQ(img.stride, 6u);
  const uint8_t* p = img.Row(1) + 1 * 3;
  EXPECT_EQ(p[0], 99);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 1);
}

TEST(DecodePng, RefusesWhatIsNotACompletePngOfSaneSize) {
  std::string good = Encode("png", 64, 64, true, [](int x, int y) { return Rgba{{guchar(x * y), guchar(x), guchar(y), 255}}; });
  // 33 bytes are the 8 byte signature and the 25 byte IHDR chunk, the least that CheckStructure
  // looks into. The walk then ends without an IEND.
  std::string huge = good.substr(0, 33);
  // Bytes 16 to 19 hold the width, big-endian: 0x000186A0. The size is judged before the chunk
  // walk, so this gives EFBIG although the data is cut short too.
  huge[16] = 0, huge[17] = 1, huge[18] = 0x86, huge[19] = 0xA0;  // 100000 wide
  std::string zero = good.substr(0, 33);
  zero[20] = zero[21] = zero[22] = zero[23] = 0;
  struct Case {
    const char* name;
    std::string data;
    int error;
  } cases[] = {
      {"empty", "", EINVAL},
      {"text", "this is not a picture at all, not even close to one", EINVAL},
      {"truncated", good.substr(0, good.size() / 2), EINVAL},
      {"header only", good.substr(0, 33), EINVAL},
      {"last byte missing", good.substr(0, good.size() - 1), EINVAL},
      {"jpeg", Encode("jpeg", 8, 8, false, [](int, int) { return Rgba{{1, 2, 3, 0}}; }), EINVAL},
      {"100000 pixels wide", huge, EFBIG},
      {"zero height", zero, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodePng(c.data.data(), c.data.size()).status().code(), c.error);
  }
}

TEST(LoadPngFile, ReadsAFileAndReportsFileErrors) {
  test_support::TempDir dir("zl-image");
  std::string path = dir / "background.png";
  std::string png = Encode("png", 5, 4, true, [](int, int) { return Rgba{{1, 2, 3, 4}}; });
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(png.data(), 1, png.size(), f);
  // Closing flushes the buffered bytes; before that the loader could find a shorter file.
  fclose(f);

  auto loaded = LoadPngFile(path);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  const Image& img = **loaded;
  EXPECT_EQ(img.width, 5);
  EXPECT_EQ(img.height, 4);

  EXPECT_EQ(LoadPngFile(dir / "missing.png").status().code(), ENOENT);
  // A directory opens read-only without an error, so this code comes from the loader's own check
  // of the file mode.
  EXPECT_EQ(LoadPngFile(dir.path()).status().code(), EISDIR);
}

}  // namespace
}  // namespace platform
