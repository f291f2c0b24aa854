// A zip archive opened for reading: its central directory (zip64 included,
// so items and offsets may pass 4 GiB), each entry's local header and its
// data, decoded (stored, deflate, Deflate64, bzip2, LZMA, zstd or xz) and
// checked against the declared size and checksum. One entry at a time is
// the current one.
//
// The archive is read through two windows (one on the central directory, one
// on the local headers and data) that a positioned read refills, so that a
// run of small entries costs a few reads in all and no seeks.
//
// What an archive says is checked before it is used: a record outside the
// directory, a local header that disagrees with its record, data that runs
// into the directory or into the data of an entry read before, data longer
// or shorter than declared: each fails its own entry only, so entries read
// before it stay good.
//
// Thread contract: an UnzipFile is used by one thread at a time; separate
// objects are independent.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "zip/byte_source.h"
#include "zip/decoders.h"

namespace zip {

using platform::Status;
using platform::StatusOr;

class UnzipFile {
 public:
  // Central-directory description of an entry, zip64 values applied.
  struct EntryInfo {
    uint16_t version_made_by = 0;  // upper byte: host system
    uint16_t flags = 0;            // general-purpose bits; bit 0: encrypted
    uint16_t method = 0;
    uint32_t dos_date_time = 0;    // date in the upper 16 bits, time in the lower
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    std::string name;              // as recorded; may hold a NUL
  };

  static constexpr uint16_t kMethodStored = 0, kMethodDeflated = 8;
  static constexpr uint16_t kFlagEncrypted = 0x0001;
  // Whether the data of `method` is read here.
  static bool Reads(uint16_t method);
  // Why an entry of `method` is not read: "compression method 98 (PPMd) is
  // not supported".
  static std::string Unsupported(uint16_t method);

  // Opens the regular file `path` read-only and finds its central directory:
  // a failure with the errno of the open, or EINVAL for a file that is no
  // readable archive. The archive file is closed by the destructor.
  static StatusOr<std::unique_ptr<UnzipFile>> Open(const std::string& path);
  ~UnzipFile();
  UnzipFile(const UnzipFile&) = delete;
  UnzipFile& operator=(const UnzipFile&) = delete;

  // The records the central directory holds, or as many as its end says
  // when that is more; entries past the last readable record fail when
  // selected.
  uint64_t entry_count() const { return entry_count_; }
  // True when the file (device, inode) is this archive.
  bool IsArchive(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

  // Makes entry `index` the current one and describes it. EBADMSG when its
  // record is damaged or lies outside the directory; an errno when the
  // archive could not be read.
  Status Select(uint64_t index, EntryInfo* info);
  // Reads the current entry's local header and gives its extra field.
  // EBADMSG when the header is unreadable or disagrees with the entry's
  // record, or when the entry's data runs into the central directory or
  // into the header or data of another entry whose header was read before.
  Status ReadLocalHeader(std::vector<uint8_t>* extra);
  // Starts the current entry's data, reading the local header first when
  // that was not done. ENOTSUP for an encrypted entry or a method not read
  // here; EBADMSG for a stored entry whose sizes differ.
  Status StartData();
  // Up to `len` (> 0) bytes of the started data: their count, or 0 once all of it
  // has come, exactly as long as declared and with the declared checksum.
  // EBADMSG for data that is corrupt, shorter or longer than declared, or
  // differs from its checksum; an errno when the archive could not be read.
  StatusOr<size_t> Read(void* buf, size_t len);

 private:
  // Bytes of the archive at an offset, read ahead in one positioned read.
  struct Window {
    std::vector<uint8_t> bytes;
    uint64_t start = 0;
    size_t length = 0;
  };

  UnzipFile(int fd, uint64_t size, dev_t device, ino_t inode);
  Status Find();
  // Points *at to `need` bytes at `offset` (need bytes must exist).
  Status Fetch(Window* w, uint64_t offset, size_t need, const uint8_t** at);
  // Points *at to the bytes of the window from `offset` on, at most `max`
  // (at least one; refills the window when it holds none).
  Status Stream(Window* w, uint64_t offset, uint64_t max, const uint8_t** at, size_t* got);
  Status ParseRecord(uint64_t offset, EntryInfo* info, uint64_t* local_offset, uint64_t* next);
  // The decoders' input: the item's compressed data, window by window.
  class DataSource final : public ByteSource {
   public:
    explicit DataSource(UnzipFile* file) : file_(file) {}
    bool Next(const uint8_t** data, size_t* len) override;

   private:
    UnzipFile* file_;
  };
  StatusOr<size_t> Decode(uint8_t* out, size_t len);
  std::string Which() const;  // "item NAME: ", of the current entry
  Status EntryDamaged(const std::string& what) const;
  Status Finish();

  int fd_;
  uint64_t size_;
  dev_t device_;
  ino_t inode_;
  uint64_t entry_count_ = 0;
  uint64_t cd_start_ = 0, cd_end_ = 0;  // where the directory lies in the file
  uint64_t shift_ = 0;                  // bytes before the archive proper (a stub)
  Window directory_, data_;
  // Where each record found so far starts; the last is where the next
  // record to be read starts.
  std::vector<uint64_t> records_;

  // The current entry.
  bool selected_ = false;
  uint64_t index_ = 0;
  EntryInfo entry_;
  uint64_t local_offset_ = 0;
  bool header_read_ = false;
  uint64_t data_start_ = 0;

  // Headers and data of the entries whose local header was read: start ->
  // (end, entry). They never overlap one another.
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> spans_;

  // The data in progress.
  bool reading_ = false;
  bool ended_ = false;     // the compressed stream has ended
  uint64_t position_ = 0;  // of the next compressed byte
  uint64_t compressed_left_ = 0;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  Status read_error_;  // of the data, met by a decoder
  DataSource source_{this};
  Decoder* decoder_ = nullptr;  // of the data in progress
  // Made at the first entry of their method, then reused.
  std::map<uint16_t, std::unique_ptr<Decoder>> decoders_;
};

}  // namespace zip
