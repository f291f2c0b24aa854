// The main window's outline and placement from its background picture. Pure
// code over plain memory: any thread, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/view/page_view.h"  // platform::Rect

// In which order a picture's rows lie in memory: decoders give them from the
// top down, Windows bitmaps from the bottom up.
enum class RowOrder { kTopDown, kBottomUp };

// A picture as the outline reads it; the memory belongs to the caller and must
// stay valid while a function below reads it.
struct PictureView {
  int width = 0;
  int height = 0;
  // 32: four bytes per pixel, blue, green, red, straight alpha. Any other
  // depth has no alpha and the whole picture belongs to the window.
  int bits_per_pixel = 0;
  // The row that comes first in memory, and the bytes from one row in memory
  // to the next.
  const uint8_t* first_row = nullptr;
  size_t stride = 0;
  RowOrder row_order = RowOrder::kTopDown;

  // Row y, counted from the top of the picture.
  const uint8_t* Row(int y) const {
    size_t n = row_order == RowOrder::kTopDown ? size_t(y) : size_t(height - 1 - y);
    return first_row + n * stride;
  }
};

// Alpha from here up belongs to the window; below it the pixel is cut out.
constexpr uint8_t kOpaqueAlpha = 150;

// The pixels of the picture that belong to the window, in window coordinates
// (the picture's top-left pixel is 0, 0), as rectangles that do not overlap,
// in Y-X banded order: sorted by top, then left; all rectangles that share a
// top share their bottom; equal neighbouring rows are merged into one band.
// An empty result means no pixel belongs to the window. Reads every pixel
// once; the rest is linear in the number of runs.
std::vector<platform::Rect> BuildOutline(const PictureView& picture);

// The outline of a window whose X pixels are `factor` to a window coordinate:
// each rectangle `factor` times larger. Banded order is kept.
std::vector<platform::Rect> ScaleOutline(const std::vector<platform::Rect>& outline, int factor);
