// Deflate64 ("enhanced deflate", zip method 9): deflate with a 64 KiB
// window, length code 285 carrying 16 extra bits (lengths 3 to 65538) and
// distance codes 30 and 31 (up to 65536 back). zlib has no decoder of it.
//
// Streaming: the decoder asks its source for input when it needs some, and
// gives its output in pieces of any size, going on where it stopped. One
// thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zip/byte_source.h"

namespace zip {

class Inflate64 {
 public:
  Inflate64();
  ~Inflate64();
  Inflate64(const Inflate64&) = delete;
  Inflate64& operator=(const Inflate64&) = delete;

  using Source = ByteSource;
  void Reset(Source* source);

  enum Result { kOk, kEnded, kCorrupt };
  // Decodes up to `len` bytes into `out`; *produced says how many. kOk: the
  // output is full; kEnded: the final block ended; kCorrupt: see error()
  // (also when the source ran out).
  Result Decode(uint8_t* out, size_t len, size_t* produced);
  const char* error() const { return error_; }

 private:
  struct Huffman;
  // At least `bits` (up to 32) in the buffer; past the source's end, zeros
  // that count as missing input once taken.
  void Need(int bits);
  uint32_t Take(int bits) {
    uint32_t v = uint32_t(bitbuf_ & ((uint64_t(1) << bits) - 1));
    bitbuf_ >>= bits;
    bitcount_ -= bits;
    return v;
  }
  // A symbol of `h`, or -1 for a code that no symbol has.
  int Symbol(const Huffman& h);
  bool Overrun() const { return padding_ > 0 && uint64_t(bitcount_) < padding_ * 8; }
  Result Tables();
  Result Fail(const char* what) {
    error_ = what;
    state_ = kFailed;
    return kCorrupt;
  }

  enum State { kBlock, kStoredBlock, kCodes, kDone, kFailed };
  State state_ = kBlock;
  bool last_ = false;
  Source* source_ = nullptr;
  const uint8_t* in_ = nullptr;
  const uint8_t* in_end_ = nullptr;
  uint64_t bitbuf_ = 0;
  int bitcount_ = 0;
  uint64_t padding_ = 0;  // zero bytes put in past the source's end
  uint32_t stored_left_ = 0;
  uint32_t copy_left_ = 0, copy_distance_ = 0;
  uint64_t total_ = 0;  // bytes produced: a distance may not reach before them
  std::unique_ptr<uint8_t[]> window_;
  uint32_t pos_ = 0;
  std::unique_ptr<Huffman> lit_, dist_, fixed_lit_, fixed_dist_;
  const Huffman* cur_lit_ = nullptr;
  const Huffman* cur_dist_ = nullptr;
  const char* error_ = "";
};

}  // namespace zip
