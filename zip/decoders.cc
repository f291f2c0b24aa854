/*
 * Adapts zlib, libbz2, liblzma, libzstd and Inflate64 to one pull interface: Start binds an object
 * to an item's source, and each Decode fills the caller's buffer, drawing pieces of input as the
 * library runs dry. Input left over when the buffer is full stays in the object for the next call,
 * so the source must outlive the decoding, and Start has to come before the first Decode. Running
 * out of input is not an error in the four library-backed classes: they return Ok with *ended
 * false. An object can be started again for another item.
 */
#include "zip/decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "zip/inflate64.h"

namespace zip {
namespace {

using platform::Status;

// The detail goes in brackets, as in "corrupt data (bzip2 error -4)"; an empty one leaves just
// "corrupt data".
Status Corrupt(const std::string& detail) {
  return Status::Error(EBADMSG, "corrupt data" + (detail.empty() ? std::string() : " (" + detail + ")"));
}

// The input of a decoder that takes it in pieces: the piece in hand.
struct Piece {
  const uint8_t* at = nullptr;
  size_t left = 0;
  // False once the source has no more.
  bool Fill(ByteSource* source) {
    if (left > 0) return true;
    // A piece of no bytes counts as the end, like a false from Next; otherwise the decode loops
    // would run a library on empty input.
    return source->Next(&at, &left) && left > 0;
  }
};

class DeflateDecoder : public Decoder {
 public:
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&z_);
  }
  Status Start(ByteSource* source, uint64_t) override {
    source_ = source;
    if (!ready_) {
      memset(&z_, 0, sizeof z_);
      // Negative window bits mean raw deflate data, with no zlib header or checksum around it.
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return Status::Error(ENOMEM, "start inflating");
      ready_ = true;
    } else {
      inflateReset(&z_);
    }
    // Drops what was left of the previous item's input, so the first Decode asks the new source.
    z_.avail_in = 0;
    return Status::Ok();
  }
  Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) override {
    z_.next_out = out;
    z_.avail_out = uInt(len);
    *ended = false;
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        // zlib only reads from next_in: the window stays until all is taken.
        const uint8_t* at;
        size_t n;
        if (!source_->Next(&at, &n) || n == 0) break;
        z_.next_in = const_cast<Bytef*>(at);
        z_.avail_in = uInt(n);
      }
      int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        *ended = true;
        break;
      }
      // Z_BUF_ERROR with no input left only means that inflate could not go on; the next round
      // fetches more. Any other failure is reported as corrupt data.
      if (r != Z_OK && !(r == Z_BUF_ERROR && z_.avail_in == 0)) return Corrupt(z_.msg ? z_.msg : "");
    }
    *produced = len - z_.avail_out;
    return Status::Ok();
  }

 private:
  z_stream z_;
  bool ready_ = false;
  ByteSource* source_ = nullptr;
};

class Deflate64Decoder : public Decoder {
 public:
  Status Start(ByteSource* source, uint64_t) override {
    inflater_.Reset(source);
    return Status::Ok();
  }
  Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) override {
    // Inflate64 keeps its own input position and bit buffer, so there is no Piece here. It reports
    // input that stops early as corrupt, where the other decoders just stop short.
    Inflate64::Result r = inflater_.Decode(out, len, produced);
    *ended = r == Inflate64::kEnded;
    if (r == Inflate64::kCorrupt) return Corrupt(inflater_.error());
    return Status::Ok();
  }

 private:
  Inflate64 inflater_;
};

class Bzip2Decoder : public Decoder {
 public:
  ~Bzip2Decoder() override { End(); }
  Status Start(ByteSource* source, uint64_t) override {
    End();  // libbz2 has no reset
    source_ = source;
    piece_ = Piece();
    // Zeroed allocator pointers make libbz2 use malloc and free.
    memset(&b_, 0, sizeof b_);
    if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) return Status::Error(ENOMEM, "start bzip2");
    // Set only after a successful init, so that End never frees a stream that was not set up.
    ready_ = true;
    return Status::Ok();
  }
  Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) override {
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = unsigned(len);
    *ended = false;
    while (b_.avail_out > 0) {
      if (!piece_.Fill(source_)) break;
      b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece_.at));
      b_.avail_in = unsigned(piece_.left);
      int r = BZ2_bzDecompress(&b_);
      // Takes back what libbz2 did not use: when the buffer fills first, the rest waits in piece_
      // for the next Decode.
      piece_.at = reinterpret_cast<const uint8_t*>(b_.next_in);
      piece_.left = b_.avail_in;
      if (r == BZ_STREAM_END) {
        *ended = true;
        break;
      }
      if (r == BZ_MEM_ERROR) return Status::Error(ENOMEM, "bzip2 memory");
      if (r != BZ_OK) return Corrupt("bzip2 error " + std::to_string(r));
    }
    *produced = len - b_.avail_out;
    return Status::Ok();
  }

 private:
  void End() {
    if (ready_) BZ2_bzDecompressEnd(&b_);
    ready_ = false;
  }
  bz_stream b_;
  bool ready_ = false;
  ByteSource* source_ = nullptr;
  Piece piece_;
};

// LZMA (14) and xz (95). An LZMA item starts with a version (2 bytes), the
// size of the properties (2 bytes, 5) and the properties: lc/lp/pb in one
// byte, the dictionary size in four.
class LzmaDecoder : public Decoder {
 public:
  explicit LzmaDecoder(bool xz) : xz_(xz) {}
  ~LzmaDecoder() override { lzma_end(&s_); }
  Status Start(ByteSource* source, uint64_t size) override {
    source_ = source;
    piece_ = Piece();
    size_ = size;
    header_got_ = 0;
    started_ = false;
    // Works on a stream that holds only LZMA_STREAM_INIT too, as on the first Start.
    lzma_end(&s_);
    s_ = LZMA_STREAM_INIT;
    // xz data describes itself, so its decoder starts now; LZMA has to collect its header first,
    // in Decode.
    if (xz_) return Begin();
    return Status::Ok();
  }
  Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) override {
    *produced = 0;
    *ended = false;
    while (!started_) {
      if (!piece_.Fill(source_)) return Status::Ok();
      // The nine header bytes may come in several pieces: after one of 4, header_got_ is 4 and the
      // next gives at most 5.
      size_t take = std::min(piece_.left, sizeof header_ - header_got_);
      memcpy(header_ + header_got_, piece_.at, take);
      header_got_ += take;
      piece_.at += take;
      piece_.left -= take;
      if (header_got_ == sizeof header_) {
        if (Status begun = Begin(); !begun.ok()) return begun;
      }
    }
    s_.next_out = out;
    s_.avail_out = len;
    while (s_.avail_out > 0) {
      if (!piece_.Fill(source_)) break;
      s_.next_in = piece_.at;
      s_.avail_in = piece_.left;
      lzma_ret r = lzma_code(&s_, LZMA_RUN);
      piece_.at = s_.next_in;
      piece_.left = s_.avail_in;
      if (r == LZMA_STREAM_END) {
        *ended = true;
        break;
      }
      // The xz limit set in Begin shows up here, when lzma_code meets a block that needs more.
      if (r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR) return Status::Error(ENOMEM, "LZMA memory");
      if (r != LZMA_OK) return Corrupt((xz_ ? "xz error " : "LZMA error ") + std::to_string(int(r)));
    }
    *produced = len - s_.avail_out;
    return Status::Ok();
  }

 private:
  Status Begin() {
    started_ = true;
    if (xz_) {
      // Four times what xz -9 needs: a hostile item cannot make us take more.
      if (lzma_stream_decoder(&s_, uint64_t(256) << 20, 0) != LZMA_OK) return Status::Error(ENOMEM, "start xz");
      return Status::Ok();
    }
    if (header_[2] != 5 || header_[3] != 0) return Corrupt("LZMA properties of " + std::to_string(header_[2]) + " bytes");
    unsigned d = header_[4];
    if (d >= 9 * 5 * 5) return Corrupt("bad LZMA properties");
    memset(&options_, 0, sizeof options_);
    // The byte is (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2, and 224, the largest let
    // through, gives 8, 4 and 4.
    options_.lc = d % 9;
    options_.lp = d / 9 % 5;
    options_.pb = d / 45;
    uint64_t dict = uint64_t(header_[5]) | uint64_t(header_[6]) << 8 | uint64_t(header_[7]) << 16 |
                    uint64_t(header_[8]) << 24;
    // No match reaches before the item's first byte: a dictionary larger than
    // the item would only take memory.
    dict = std::min<uint64_t>(dict, std::max<uint64_t>(size_, LZMA_DICT_SIZE_MIN));
    // An item of 1 MiB declaring 64 MiB gets 1 MiB; one of 100 bytes gets LZMA_DICT_SIZE_MIN. This
    // second max also lifts a declared size below that minimum.
    options_.dict_size = uint32_t(std::max<uint64_t>(dict, LZMA_DICT_SIZE_MIN));
    // Ends at the declared size, or at an end marker (7-Zip's "eos").
    options_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options_.ext_size_low = uint32_t(size_);
    options_.ext_size_high = uint32_t(size_ >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_raw_decoder(&s_, filters);
    if (r == LZMA_MEM_ERROR) return Status::Error(ENOMEM, "start LZMA");
    // liblzma also refuses lc + lp above 4, which the test of the byte lets pass.
    if (r != LZMA_OK) return Corrupt("bad LZMA properties");
    return Status::Ok();
  }

  const bool xz_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_options_lzma options_;
  ByteSource* source_ = nullptr;
  Piece piece_;
  uint64_t size_ = 0;
  uint8_t header_[9];
  size_t header_got_ = 0;
  bool started_ = false;
};

class ZstdDecoder : public Decoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  Status Start(ByteSource* source, uint64_t) override {
    source_ = source;
    piece_ = Piece();
    if (!d_) d_ = ZSTD_createDStream();
    if (!d_) return Status::Error(ENOMEM, "start zstd");
    // Resets only the session; the allocated context serves the next item.
    ZSTD_DCtx_reset(d_, ZSTD_reset_session_only);
    return Status::Ok();
  }
  Status Decode(uint8_t* out, size_t len, size_t* produced, bool* ended) override {
    ZSTD_outBuffer o{out, len, 0};
    *ended = false;
    while (o.pos < o.size) {
      if (!piece_.Fill(source_)) break;
      ZSTD_inBuffer i{piece_.at, piece_.left, 0};
      size_t r = ZSTD_decompressStream(d_, &o, &i);
      piece_.at += i.pos;
      piece_.left -= i.pos;
      if (ZSTD_isError(r)) {
        if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation)
          return Status::Error(ENOMEM, "zstd memory");
        return Corrupt(ZSTD_getErrorName(r));
      }
      // Zero means that a frame is complete and written out, so the item ends with its first
      // frame.
      if (r == 0) {
        *ended = true;
        break;
      }
    }
    *produced = o.pos;
    return Status::Ok();
  }

 private:
  ZSTD_DStream* d_ = nullptr;
  ByteSource* source_ = nullptr;
  Piece piece_;
};

}  // namespace

// Covers more numbers than MakeDecoder can decode, so a name does not promise a decoder.
const char* MethodName(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "deflate";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 93: return "zstd";
    case 94: return "MP3";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encryption";
  }
  return "";
}

// Null alone does not tell an unknown method: kStored gets it as well.
std::unique_ptr<Decoder> MakeDecoder(uint16_t method) {
  switch (method) {
    case kDeflated: return std::make_unique<DeflateDecoder>();
    case kDeflate64: return std::make_unique<Deflate64Decoder>();
    case kBzip2: return std::make_unique<Bzip2Decoder>();
    case kLzma: return std::make_unique<LzmaDecoder>(false);
    case kXz: return std::make_unique<LzmaDecoder>(true);
    case kZstd: return std::make_unique<ZstdDecoder>();
  }
  return nullptr;
}

}  // namespace zip
