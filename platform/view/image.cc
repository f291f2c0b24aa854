#include "platform/view/image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the size from the header chunk, so that a picture too large for the
// window is refused before the decoder allocates it, and walks the chunks up
// to IEND: the PNG loader hands back a half-filled picture for a file cut
// short, as long as its header was complete.
int CheckStructure(const uint8_t* data, size_t size) {
  if (size < 33 || memcmp(data, kPngSignature, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0) return EINVAL;
  uint32_t w = BigEndian32(data + 16), h = BigEndian32(data + 20);
  if (w == 0 || h == 0) return EINVAL;
  if (w > uint32_t(kMaxImageSide) || h > uint32_t(kMaxImageSide) || int64_t(w) * h > kMaxImagePixels) return EFBIG;
  size_t at = 8;
  while (size - at >= 12) {
    uint32_t length = BigEndian32(data + at);
    if (length > size - at - 12) return EINVAL;
    if (memcmp(data + at + 4, "IEND", 4) == 0) return 0;
    at += 12 + size_t(length);
  }
  return EINVAL;
}

}  // namespace

StatusOr<std::unique_ptr<Image>> DecodePng(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (int code = CheckStructure(bytes, size))
    return Status::Error(code, code == EFBIG ? "picture too large" : "not a complete PNG");

  // Only the PNG loader: other gdk-pixbuf loaders never see this file.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return Status::Error(ENOSYS, "no PNG decoder");
  bool ok = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  // Close even after a failed write; a truncated file fails here.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    return Status::Error(EINVAL, "undecodable PNG");
  }

  auto image = std::make_unique<Image>();
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  image->width = gdk_pixbuf_get_width(pixbuf);
  image->height = gdk_pixbuf_get_height(pixbuf);
  image->bits_per_pixel = alpha ? 32 : 24;
  image->stride = size_t(image->width) * (alpha ? 4 : 3);
  image->pixels.resize(image->stride * size_t(image->height));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  // gdk-pixbuf gives R, G, B(, A) with straight alpha; the picture wants B, G, R(, A).
  for (int y = 0; y < image->height; ++y) {
    const guchar* s = src + ptrdiff_t(y) * stride;
    uint8_t* d = image->pixels.data() + size_t(y) * image->stride;
    for (int x = 0; x < image->width; ++x, s += channels) {
      *d++ = s[2];
      *d++ = s[1];
      *d++ = s[0];
      if (alpha) *d++ = s[3];
    }
  }
  g_object_unref(loader);  // owns the pixbuf
  return image;
}

StatusOr<std::unique_ptr<Image>> LoadPngFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("open " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Status failed = Status::FromErrno("fstat " + path);
    close(fd);
    return failed;
  }
  if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
    close(fd);
    return Status::Error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a file: " + path);
  }
  if (size_t(st.st_size) > kMaxImageFileBytes) {
    close(fd);
    return Status::Error(EFBIG, "picture file too large: " + path);
  }
  std::vector<uint8_t> data(size_t(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status failed = Status::FromErrno("read " + path);
      close(fd);
      return failed;
    }
    if (n == 0) break;  // the file shrank meanwhile: decode what is there
    got += size_t(n);
  }
  close(fd);
  return DecodePng(data.data(), got);
}

}  // namespace platform
