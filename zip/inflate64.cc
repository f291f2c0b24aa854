/*
 * Decodes Deflate64, the deflate variant with a 64 KiB window, as a state machine that can stop at
 * any output byte. Need fills a bit buffer from the source, Symbol turns bits into a Huffman
 * symbol, and Decode moves from a block header through stored bytes or codes and back until the
 * last block ends. Every output byte also goes into the circular window, from which matches are
 * copied. Reset has to precede Decode; an unfinished match or stored block is held in the members
 * between calls.
 */
#include "zip/inflate64.h"

#include <algorithm>
#include <cstring>

namespace zip {
namespace {

constexpr uint32_t kWindow = 1 << 16, kMask = kWindow - 1;
constexpr int kMaxBits = 15, kFastBits = 10;
constexpr int kMaxLit = 288, kMaxDist = 32;

// Lengths of codes 257..285; 285 is 3 + 16 bits here, not deflate's 258.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Code 266 is index 9: base 13 and one extra bit, so 13 or 14. The last entry spans 3 to 65538.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances of codes 0..31; 30 and 31 reach up to 64 KiB back.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Code 31 reaches 49153 + 16383 = 65536, exactly kWindow.
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

}  // namespace

// A canonical Huffman code: a table of the codes of up to kFastBits bits
// (read least significant bit first, as the stream holds them), and the
// counts and sorted symbols that decode the longer ones.
struct Inflate64::Huffman {
  // The low four bits hold a length of at least 1, so a used entry is never 0, not even for symbol
  // 0.
  uint16_t fast[1 << kFastBits];  // symbol << 4 | length; 0: a longer code
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[kMaxLit];

  // False for lengths that give more codes than bits allow.
  bool Build(const uint8_t* lengths, int n) {
    memset(count, 0, sizeof count);
    memset(fast, 0, sizeof fast);
    for (int s = 0; s < n; ++s) count[lengths[s]]++;
    // Zeros mean unused symbols; counted, they would shift the first code computed below.
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // left is the number of free codes at this length: lengths 2, 1, 3, 3 leave 1, 1, then 0.
      // Leftover codes are accepted, and Symbol returns -1 for them.
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    uint16_t offset[kMaxBits + 2] = {0};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = uint16_t(offset[len] + count[len]);
    uint32_t next[kMaxBits + 1] = {0};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      // With the same lengths the first codes are 0, 2 and 6, so symbols 0 to 3 get 10, 0, 110 and
      // 111.
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
      int len = lengths[s];
      if (len == 0) continue;
      symbol[offset[len]++] = uint16_t(s);
      uint32_t c = next[len]++;
      if (len > kFastBits) continue;
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
      // The bits after the code are arbitrary, so it fills each index that ends in it: 110
      // reversed is 3 and takes 3, 11, 19 and on, 128 entries.
      for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
        fast[fill] = uint16_t(s << 4 | len);
    }
    return true;
  }
};

Inflate64::Inflate64()
    : window_(new uint8_t[kWindow]), lit_(new Huffman), dist_(new Huffman), fixed_lit_(new Huffman),
      fixed_dist_(new Huffman) {
  uint8_t lengths[kMaxLit];
  for (int s = 0; s < kMaxLit; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  fixed_lit_->Build(lengths, kMaxLit);
  memset(lengths, 5, kMaxDist);
  fixed_dist_->Build(lengths, kMaxDist);
}

Inflate64::~Inflate64() = default;

void Inflate64::Reset(Source* source) {
  source_ = source;
  state_ = kBlock;
  last_ = false;
  in_ = in_end_ = nullptr;
  bitbuf_ = 0;
  bitcount_ = 0;
  padding_ = 0;
  stored_left_ = copy_left_ = copy_distance_ = 0;
  // window_ is not cleared: total_ back at 0 makes Decode refuse distances into the previous
  // item's bytes.
  total_ = 0;
  pos_ = 0;
  error_ = "";
}

void Inflate64::Need(int bits) {
  while (bitcount_ < bits) {
    if (in_ == in_end_) {
      size_t len = 0;
      // The end is no error here, since Symbol looks 15 bits ahead and may pass the last real bit.
      // Zeros stand in and the source is not asked again; callers test Overrun() after using the
      // bits.
      if (padding_ > 0 || !source_->Next(&in_, &len) || len == 0) {
        in_ = in_end_ = nullptr;
        padding_++;
        bitcount_ += 8;  // a zero byte
        continue;
      }
      in_end_ = in_ + len;
    }
    bitbuf_ |= uint64_t(*in_++) << bitcount_;
    bitcount_ += 8;
  }
}

int Inflate64::Symbol(const Huffman& h) {
  Need(kMaxBits);
  uint16_t e = h.fast[bitbuf_ & ((1u << kFastBits) - 1)];
  if (e) {
    Take(e & 15);
    return e >> 4;
  }
  // Longer than the table: code by code, one bit more each time.
  int code = 0, first = 0, index = 0;
  // first is the lowest code of this length, index the number of symbols with shorter ones. For
  // lengths 2, 1, 3, 3 the bits 110 match nothing at 1 and 11; at length 3 code and first are 6
  // and index is 2, so the result is symbol[2], which is 2.
  for (int len = 1; len <= kMaxBits; ++len) {
    code |= int(bitbuf_ >> (len - 1) & 1);
    int count = h.count[len];
    if (code - first < count) {
      Take(len);
      return h.symbol[index + code - first];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

Inflate64::Result Inflate64::Tables() {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  Need(14);
  // The ranges are 257 to 288, 1 to 32 and 4 to 19, so lengths has room for both tables.
  int nlit = int(Take(5)) + 257, ndist = int(Take(5)) + 1, ncode = int(Take(4)) + 4;
  uint8_t lengths[kMaxLit + kMaxDist] = {0};
  for (int i = 0; i < ncode; ++i) {
    Need(3);
    lengths[kOrder[i]] = uint8_t(Take(3));
  }
  Huffman& codes = *lit_;  // rebuilt below
  if (!codes.Build(lengths, 19)) return Fail("bad code lengths code");
  memset(lengths, 0, 19);
  for (int i = 0; i < nlit + ndist;) {
    int s = Symbol(codes);
    if (s < 0) return Fail("bad code length");
    if (s < 16) {
      lengths[i++] = uint8_t(s);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    Need(7);
    if (s == 16) {
      if (i == 0) return Fail("repeat of no length");
      value = lengths[i - 1];
      repeat = 3 + int(Take(2));
    } else if (s == 17) {
      repeat = 3 + int(Take(3));
    } else {
      repeat = 11 + int(Take(7));
    }
    if (i + repeat > nlit + ndist) return Fail("too many code lengths");
    while (repeat--) lengths[i++] = value;
  }
  // Each round adds at least one length, so the loop also ends on zero padding; only here is that
  // found out.
  if (Overrun()) return Fail("data shorter than its tables");
  if (lengths[256] == 0) return Fail("no end-of-block code");
  if (!lit_->Build(lengths, nlit)) return Fail("bad literal/length code");
  if (!dist_->Build(lengths + nlit, ndist)) return Fail("bad distance code");
  cur_lit_ = lit_.get();
  cur_dist_ = dist_.get();
  return kOk;
}

Inflate64::Result Inflate64::Decode(uint8_t* out, size_t len, size_t* produced) {
  size_t n = 0;
  Result r = kOk;
  while (n < len && r == kOk) {
    switch (state_) {
      case kDone:
        r = kEnded;
        break;
      case kFailed:
        r = kCorrupt;
        break;
      case kBlock: {
        if (last_) {
          state_ = kDone;
          break;
        }
        Need(3);
        last_ = Take(1) != 0;
        uint32_t type = Take(2);
        if (type == 0) {
          // Skips to the byte boundary but keeps whole bytes already buffered: of 13 bits, 5 go
          // and 8 stay.
          Take(bitcount_ % 8);
          Need(32);
          uint32_t length = Take(16), check = Take(16);
          if (length != (~check & 0xffff)) {
            r = Fail("stored block lengths differ");
            break;
          }
          stored_left_ = length;
          state_ = kStoredBlock;
        } else if (type == 1) {
          cur_lit_ = fixed_lit_.get();
          cur_dist_ = fixed_dist_.get();
          state_ = kCodes;
        } else if (type == 2) {
          if ((r = Tables()) != kOk) break;
          state_ = kCodes;
        } else {
          r = Fail("bad block type");
          break;
        }
        if (Overrun()) r = Fail("data shorter than declared");
        break;
      }
      case kStoredBlock: {
        while (stored_left_ > 0 && n < len) {
          uint8_t b;
          if (bitcount_ >= 8) {
            b = uint8_t(Take(8));
          } else {
            Need(8);
            if (Overrun()) {
              r = Fail("data shorter than declared");
              break;
            }
            b = uint8_t(Take(8));
          }
          window_[pos_++ & kMask] = b;
          out[n++] = b;
          stored_left_--;
          total_++;
        }
        if (stored_left_ == 0) state_ = kBlock;
        break;
      }
      case kCodes: {
        // A match may outlast the buffer: 65538 bytes into empty buffers of 32768 take three
        // calls, the last for 2 bytes.
        if (copy_left_ > 0) {
          uint32_t k = uint32_t(std::min<size_t>(copy_left_, len - n));
          const uint32_t d = copy_distance_;
          for (uint32_t i = 0; i < k; ++i) {
            // Read before write, byte by byte: at distance 65536 both are the same slot, and at
            // distance 1 each byte copied is the source of the next.
            uint8_t b = window_[(pos_ - d) & kMask];
            window_[pos_++ & kMask] = b;
            out[n++] = b;
          }
          copy_left_ -= k;
          total_ += k;
          break;
        }
        int s = Symbol(*cur_lit_);
        if (s < 256) {
          if (s < 0) {
            r = Fail("bad literal/length code");
            break;
          }
          window_[pos_++ & kMask] = uint8_t(s);
          out[n++] = uint8_t(s);
          total_++;
        } else if (s == 256) {
          state_ = kBlock;
        } else {
          s -= 257;
          if (s >= 29) {
            r = Fail("bad length code");
            break;
          }
          Need(16);
          uint32_t length = kLengthBase[s] + Take(kLengthExtra[s]);
          int ds = Symbol(*cur_dist_);
          if (ds < 0 || ds >= kMaxDist) {
            r = Fail("bad distance code");
            break;
          }
          Need(14);
          uint32_t distance = kDistBase[ds] + Take(kDistExtra[ds]);
          if (distance > total_) {
            r = Fail("distance too far back");
            break;
          }
          copy_left_ = length;
          copy_distance_ = distance;
        }
        if (Overrun()) r = Fail("data shorter than declared");
        break;
      }
    }
  }
  *produced = n;
  // A stored last block that just fills the buffer is reported as ended at once. After codes, the
  // end-of-block symbol is still unread then, so the next call returns kEnded with 0 bytes
  // produced.
  if (r == kOk && state_ == kBlock && last_) state_ = kDone;
  if (r == kOk && state_ == kDone) r = kEnded;
  return r;
}

}  // namespace zip
