// A zip archive opened for reading through minizip's unzip API: the one place
// that includes minizip. Entries are reached in central-directory order; one
// entry at a time may be open for reading.
//
// Thread contract: an UnzipFile is used by one thread at a time; separate
// objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/status.h"

namespace platform {

class UnzipFile {
 public:
  // How an operation on the entries went.
  enum class Result {
    kOk,
    kEndOfList,  // no further entry
    kBadArchive, // structure unreadable or inconsistent
    kIoError,    // the archive file could not be read
    kCrcError,   // the entry's data was read in full but its checksum differs
    kError,      // any other failure (inflate error, bad call)
  };

  // Central-directory description of the current entry.
  struct EntryInfo {
    uint16_t version_made_by = 0;  // upper byte: host system
    uint16_t flags = 0;            // general-purpose bits; bit 0: encrypted
    uint16_t method = 0;
    uint32_t dos_date_time = 0;    // date in the upper 16 bits, time in the lower
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t name_length = 0;      // bytes, as recorded
    uint32_t external_attributes = 0;
  };

  // Opens `path` read-only and reads its central directory: a failure with
  // the errno of the open, or EINVAL for a file that is no readable archive.
  // The archive file is closed by the destructor.
  static StatusOr<std::unique_ptr<UnzipFile>> Open(const std::string& path);
  ~UnzipFile();
  UnzipFile(const UnzipFile&) = delete;
  UnzipFile& operator=(const UnzipFile&) = delete;

  uint64_t entry_count() const { return entry_count_; }

  Result GoToFirst();
  Result GoToNext();
  // Describes the current entry. When `name` is not null, copies the name into
  // it: `name_capacity` must exceed info->name_length, which the caller learns
  // from a first call without a name buffer; the name is then terminated.
  Result Current(EntryInfo* info, char* name, size_t name_capacity);

  // Opens the current entry without a password. `raw` delivers the stored
  // bytes as they are (no inflate, no checksum), enough to read the local
  // extra field of any entry. Read no more than the entry's uncompressed size.
  Result OpenCurrent(bool raw);
  // The open entry's local extra field, copied into `buf` up to `len` bytes;
  // the number copied, or -1. With a null buf, its whole length.
  int LocalExtraField(void* buf, unsigned len);
  // Up to `len` bytes of the open entry's data: the count, 0 at its end, or a
  // negative minizip error.
  int Read(void* buf, unsigned len);
  // Closes the open entry; kCrcError when it was read to its declared end
  // and the checksum differs. kOk when nothing was open.
  Result CloseCurrent();

 private:
  explicit UnzipFile(void* handle, uint64_t entry_count);
  Result Describe(EntryInfo* info);

  void* handle_;  // unzFile; null for an archive without entries
  uint64_t entry_count_;
  bool entry_open_ = false;
  // Set when minizip misread the entry's zip64 sizes and they were taken from
  // its extra field: minizip then cannot check the checksum, so we do.
  bool own_check_ = false;
  bool raw_ = false;
  bool described_ = false;  // `current_` describes the current entry
  EntryInfo current_;
  uint64_t delivered_ = 0;
  unsigned long crc_ = 0;
};

}  // namespace platform
