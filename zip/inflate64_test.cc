// The Deflate64 inflater on streams made here: what deflate and Deflate64
// share (zlib's stored and fixed-code blocks, whose matches stay short),
// and what only Deflate64 has, written bit by bit: length code 285 with 16
// extra bits, distance codes 30 and 31. Damaged streams fail, never read
// out of bounds.
#include "zip/inflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using zip::Inflate64;

// Hands the stream out in pieces of `piece` bytes.
class Pieces final : public zip::ByteSource {
 public:
  Pieces(const std::string& data, size_t piece) : data_(data), piece_(piece) {}
  bool Next(const uint8_t** at, size_t* len) override {
    if (pos_ >= data_.size()) return false;
    *at = reinterpret_cast<const uint8_t*>(data_.data()) + pos_;
    *len = std::min(piece_, data_.size() - pos_);
    pos_ += *len;
    return true;
  }

 private:
  const std::string& data_;
  size_t piece_, pos_ = 0;
};

// Decodes all of `stream` in output pieces of `out_piece`; false when the
// inflater failed, with its reason in *error.
bool Decode(const std::string& stream, std::string* out, size_t in_piece = 7, size_t out_piece = 1000,
            std::string* error = nullptr) {
  Pieces source(stream, in_piece);
  Inflate64 inflater;
  inflater.Reset(&source);
  std::vector<uint8_t> buf(out_piece);
  for (;;) {
    size_t n = 0;
    Inflate64::Result r = inflater.Decode(buf.data(), buf.size(), &n);
    out->append(reinterpret_cast<char*>(buf.data()), n);
    if (r == Inflate64::kEnded) return true;
    if (r == Inflate64::kCorrupt) {
      if (error) *error = inflater.error();
      return false;
    }
    if (out->size() > (64u << 20)) return false;
  }
}

std::string Deflate(const std::string& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Text(size_t n) {
  // Words repeated only a little: no match reaches deflate's 258.
  std::string s;
  uint32_t x = 1;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += std::to_string(x >> 16 & 0x3ff) + (x & 0x10000 ? " " : ",");
  }
  s.resize(n);
  return s;
}

TEST(Inflate64, ReadsWhatDeflateShares) {
  const std::string text = Text(300000);
  struct Case {
    const char* what;
    int level, strategy;
  } cases[] = {
      {"stored blocks", 0, Z_DEFAULT_STRATEGY},
      {"fixed codes", 6, Z_FIXED},
      {"codes of its own, literals only", 9, Z_HUFFMAN_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {size_t(1), size_t(4096), size_t(1) << 20}) {
      std::string out;
      ASSERT_TRUE(Decode(Deflate(text, c.level, c.strategy), &out, piece, 3 + piece % 5000));
      EXPECT_EQ(out, text);
    }
  }
}

// Writes deflate's bits: fixed-code blocks symbol by symbol.
class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit(value >> i & 1);
  }
  // A Huffman code: most significant bit first.
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(code >> i & 1);
  }
  void Literal(int s) {
    if (s < 144) Code(0x30 + s, 8);
    else Code(0x190 + s - 144, 9);
  }
  void LengthCode(int s) {  // 256..287
    if (s < 280) Code(s - 256, 7);
    else Code(0xc0 + s - 280, 8);
  }
  void Distance(int code, uint32_t extra, int bits) {
    Code(uint32_t(code), 5);
    Put(extra, bits);
  }
  std::string Done() {
    if (count_) bytes_ += char(acc_);
    return bytes_;
  }

 private:
  void Bit(uint32_t b) {
    acc_ |= uint8_t(b << count_);
    if (++count_ == 8) {
      bytes_ += char(acc_);
      acc_ = 0;
      count_ = 0;
    }
  }
  std::string bytes_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

TEST(Inflate64, LongestLengthsAndFarthestDistances) {
  // 60000 literal bytes in a stored block, then a fixed block with: a match
  // 49153 + 10000 back of 3 + 65535 bytes (codes 31 and 285), one 32769 + 5
  // back of 100 (code 30, length code 279 + 4 bits), and the end.
  std::string lits = Text(60000);
  Bits b;
  b.Put(0, 1);  // not last
  b.Put(0, 2);  // stored
  std::string stream = b.Done();
  stream += char(60000 & 0xff);
  stream += char(60000 >> 8);
  stream += char(~60000 & 0xff);
  stream += char((~60000 >> 8) & 0xff);
  stream += lits;
  Bits f;
  f.Put(1, 1);  // last
  f.Put(1, 2);  // fixed codes
  f.LengthCode(285);
  f.Put(65535, 16);
  f.Distance(31, 10000, 14);
  f.LengthCode(279);  // 99 + 4 extra bits: 100
  f.Put(1, 4);
  f.Distance(30, 5, 14);
  f.LengthCode(256);
  stream += f.Done();

  std::string want = lits;
  for (uint32_t i = 0; i < 65538; ++i) want += want[want.size() - 59153];
  for (uint32_t i = 0; i < 100; ++i) want += want[want.size() - 32774];
  std::string out;
  std::string error;
  ASSERT_TRUE(Decode(stream, &out, 5, 4097, &error)) << error;
  EXPECT_EQ(out.size(), want.size());
  EXPECT_EQ(out, want);
}

TEST(Inflate64, DamagedStreamsFail) {
  auto fixed = [](auto&& body) {
    Bits b;
    b.Put(1, 1);
    b.Put(1, 2);
    body(b);
    return b.Done();
  };
  struct Case {
    const char* what;
    std::string stream;
    const char* error;
  } cases[] = {
      {"a distance before the first byte",
       fixed([](Bits& b) {
         b.Literal('a');
         b.LengthCode(257);
         b.Distance(1, 0, 0);  // 2 back
         b.LengthCode(256);
       }),
       "distance too far back"},
      {"block type 3", fixed([](Bits& b) { b.Put(0, 0); }).replace(0, 1, 1, char(0x07)), "bad block type"},
      {"cut short", fixed([](Bits& b) {
                      for (int i = 0; i < 50; ++i) b.Literal('x');
                    }),
       "data shorter than declared"},
      {"stored lengths that disagree", std::string("\x01\x05\x00\x00\x00", 5) + "hello", "stored block lengths differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, error;
    EXPECT_FALSE(Decode(c.stream, &out, 3, 100, &error));
    EXPECT_EQ(error, c.error);
  }
  // Every cut of a real stream fails or ends; none runs away or crashes.
  const std::string whole = Deflate(Text(20000), 9, Z_FIXED);
  for (size_t cut = 0; cut < whole.size(); cut += 37) {
    std::string out;
    Decode(whole.substr(0, cut), &out, 11, 512);
    EXPECT_LE(out.size(), 20000u);
  }
}

}  // namespace
