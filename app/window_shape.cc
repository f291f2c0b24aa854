#include "app/window_shape.h"

namespace {

// Half-open runs [begin, end) of window pixels in one row.
struct Run {
  int begin, end;
  bool operator==(const Run& o) const { return begin == o.begin && end == o.end; }
};

void ScanRow(const uint8_t* row, int width, std::vector<Run>* runs) {
  runs->clear();
  const uint8_t* alpha = row + 3;
  int x = 0;
  while (x < width) {
    while (x < width && alpha[4 * x] < kOpaqueAlpha) ++x;
    if (x == width) break;
    int begin = x;
    while (x < width && alpha[4 * x] >= kOpaqueAlpha) ++x;
    runs->push_back({begin, x});
  }
}

void EmitBand(const std::vector<Run>& runs, int top, int bottom, std::vector<platform::Rect>* out) {
  for (const Run& r : runs) out->push_back({r.begin, top, r.end - r.begin, bottom - top});
}

}  // namespace

std::vector<platform::Rect> BuildOutline(const PictureView& p) {
  std::vector<platform::Rect> out;
  if (p.width <= 0 || p.height <= 0 || !p.first_row) return out;
  if (p.bits_per_pixel != 32) {
    out.push_back({0, 0, p.width, p.height});
    return out;
  }
  // Rows are scanned top to bottom; a band grows while each row repeats the
  // runs of the row above, and is emitted when a row differs.
  std::vector<Run> band, row;
  int band_top = 0;
  for (int y = 0; y < p.height; ++y) {
    ScanRow(p.Row(y), p.width, &row);
    if (y > 0 && row == band) continue;
    EmitBand(band, band_top, y, &out);
    band.swap(row);
    band_top = y;
  }
  EmitBand(band, band_top, p.height, &out);
  return out;
}

std::vector<platform::Rect> ScaleOutline(const std::vector<platform::Rect>& outline, int factor) {
  std::vector<platform::Rect> out(outline);
  if (factor == 1) return out;
  for (platform::Rect& r : out) r = {r.x * factor, r.y * factor, r.width * factor, r.height * factor};
  return out;
}
