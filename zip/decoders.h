// The decoders of the compression methods an item may use, each pulling its
// input from a ByteSource: deflate (zlib), Deflate64 (our own), bzip2
// (libbz2), LZMA and xz (liblzma), zstd (libzstd). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/status.h"
#include "zip/byte_source.h"

namespace zip {

enum Method : uint16_t {
  kStored = 0,
  kDeflated = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

// The name of a method, as archivers call it ("PPMd" for 98), or "" for
// one without a known name.
const char* MethodName(uint16_t method);

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Starts the data of an item of `size` bytes, read from `source`.
  virtual platform::Status Start(ByteSource* source, uint64_t size) = 0;
  // Up to `len` (> 0) bytes into `out`: *produced of them, *ended once the
  // stream has ended. Nothing produced and not ended: the input ran out.
  // EBADMSG for corrupt data, ENOMEM when the decoder's memory is refused.
  virtual platform::Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) = 0;
};

// A decoder of `method`, or null for one not read here.
std::unique_ptr<Decoder> MakeDecoder(uint16_t method);

}  // namespace zip
