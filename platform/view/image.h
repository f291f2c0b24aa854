// Pictures decoded into memory: the stand-in for the image class CImage.
// Any thread; an Image is plain data and may be shared read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

struct Image {
  int width = 0;
  int height = 0;
  // 32 for a picture with an alpha channel: blue, green, red, alpha, alpha
  // straight as in the file. 24 without alpha: blue, green, red.
  int bits_per_pixel = 0;
  // Rows are stored from the top down, `stride` bytes apart, without padding.
  size_t stride = 0;
  std::vector<uint8_t> pixels;
  // Row y, counted from the top.
  const uint8_t* Row(int y) const { return pixels.data() + size_t(y) * stride; }
};

// Larger pictures are refused before decoding: a window side is a 16-bit
// quantity for the X server, and the pixel count bounds the memory spent.
constexpr int kMaxImageSide = 32767;
constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
constexpr size_t kMaxImageFileBytes = size_t(256) << 20;

// Decodes PNG data. EINVAL when the data is not a complete PNG or the picture
// is empty, EFBIG when it is larger than the limits above.
StatusOr<std::unique_ptr<Image>> DecodePng(const void* data, size_t size);
// Reads and decodes a PNG file: the file system's errno (ENOENT, EISDIR, ...)
// or DecodePng's on failure.
StatusOr<std::unique_ptr<Image>> LoadPngFile(const std::string& path);

}  // namespace platform
