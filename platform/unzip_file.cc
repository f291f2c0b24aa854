/*
 * Reads zip archives through minizip and fills in what minizip 1.1 leaves out: archives without
 * entries, and zip64 sizes along with the checksum test that depends on them. A caller opens the
 * archive, steps through the entries, describes the current one and may open it for reading.
 * Moving on closes the open entry and forgets its description; OpenCurrent makes a new one if
 * needed. Read then gathers the checksum that CloseCurrent compares, so a caller learns of damaged
 * data only from closing the entry itself.
 */
#include "platform/unzip_file.h"

#include <unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

// minizip's own opener uses fopen "rb": the descriptor would be inherited by
// programs started while an archive is open.
voidpf ZCALLBACK OpenReadOnly(voidpf, const void* filename, int mode) {
  // The filter keeps only the read and write bits, so a read request that also carries the
  // "existing" flag passes.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen64(static_cast<const char*>(filename), "rbe");
}

UnzipFile::Result FromMinizip(int err) {
  switch (err) {
    case UNZ_OK: return UnzipFile::Result::kOk;
    case UNZ_END_OF_LIST_OF_FILE: return UnzipFile::Result::kEndOfList;
    case UNZ_BADZIPFILE: return UnzipFile::Result::kBadArchive;
    case UNZ_ERRNO: return UnzipFile::Result::kIoError;
    case UNZ_CRCERROR: return UnzipFile::Result::kCrcError;
    default: return UnzipFile::Result::kError;
  }
}

unzFile H(void* handle) { return static_cast<unzFile>(handle); }

// Little-endian number of n bytes, at most 8: the bytes 50 4b 05 06 give 0x06054b50.
uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// minizip 1.1 finds the end record only past offset 0, so it refuses every
// archive without entries (whose end record is all of it, but for a comment).
bool IsEmptyArchive(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  uint8_t record[22];
  bool empty = fread(record, 1, sizeof record, f) == sizeof record;
  long size = (fseek(f, 0, SEEK_END) == 0) ? ftell(f) : -1;
  fclose(f);
  // Signature, disk numbers, both entry counts, directory size and offset.
  if (!empty || Le(record, 4) != 0x06054b50) return false;
  for (int i = 4; i < 20; ++i)
    if (record[i] != 0) return false;
  // The last two bytes hold the comment's length, and the file must end with the comment: with 5
  // bytes of comment it is 27 bytes long. A failed seek left size at -1, which matches nothing.
  return size == long(22 + Le(record + 20, 2));
}

// minizip 1.1 compares the 32-bit fields with (unsigned long)-1, so on 64-bit
// systems it never reads the zip64 sizes. Take them from the "zip64 extended
// information" block in the order the format gives them.
bool FixZip64Sizes(const std::vector<uint8_t>& extra, uint64_t* uncompressed, uint64_t* compressed) {
  // A 32-bit size with all bits set says that the real one is in the extra field.
  constexpr uint64_t kMarker = 0xffffffff;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    size_t id = size_t(Le(&extra[at], 2)), size = size_t(Le(&extra[at + 2], 2));
    // A block that claims more bytes than are left ends the search before anything is read past
    // the buffer.
    if (at + 4 + size > extra.size()) return false;
    if (id == 0x0001) {
      size_t pos = at + 4, end = at + 4 + size;
      bool fixed = false;
      // The block holds only the sizes that carry the marker, uncompressed first. If just the
      // compressed size has it, the block's first 8 bytes are the compressed size.
      for (uint64_t* field : {uncompressed, compressed}) {
        if (*field != kMarker) continue;
        if (pos + 8 > end) return fixed;
        *field = Le(&extra[pos], 8);
        pos += 8;
        fixed = true;
      }
      return fixed;
    }
    at += 4 + size;
  }
  return false;
}

}  // namespace

StatusOr<std::unique_ptr<UnzipFile>> UnzipFile::Open(const std::string& path) {
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = OpenReadOnly;
  // Successful calls do not clear errno, so an old value would otherwise pass for the reason of
  // this open.
  errno = 0;
  unzFile handle = unzOpen2_64(path.c_str(), &io);
  // errno is that of the open, or 0 when the file is not a readable archive.
  const int open_errno = errno;
  // The null handle stands for an archive without entries: moving gives kEndOfList, describing or
  // opening gives kError.
  if (!handle && IsEmptyArchive(path)) return std::unique_ptr<UnzipFile>(new UnzipFile(nullptr, 0));
  if (!handle) return Status::Error(open_errno ? open_errno : EINVAL, "open the archive " + path);
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(handle, &info) != UNZ_OK) {
    unzClose(handle);
    return Status::Error(EINVAL, "read the directory of " + path);
  }
  return std::unique_ptr<UnzipFile>(new UnzipFile(handle, info.number_entry));
}

UnzipFile::UnzipFile(void* handle, uint64_t entry_count) : handle_(handle), entry_count_(entry_count) {}

UnzipFile::~UnzipFile() {
  CloseCurrent();
  if (handle_) unzClose(H(handle_));
}

UnzipFile::Result UnzipFile::GoToFirst() {
  CloseCurrent();
  // The description belongs to the entry being left; clearing the flag makes OpenCurrent describe
  // the new one.
  described_ = false;
  if (!handle_) return Result::kEndOfList;
  return FromMinizip(unzGoToFirstFile(H(handle_)));
}

UnzipFile::Result UnzipFile::GoToNext() {
  CloseCurrent();
  described_ = false;
  if (!handle_) return Result::kEndOfList;
  return FromMinizip(unzGoToNextFile(H(handle_)));
}

UnzipFile::Result UnzipFile::Describe(EntryInfo* info) {
  if (!handle_) return Result::kError;
  unz_file_info64 fi{};
  int err = unzGetCurrentFileInfo64(H(handle_), &fi, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return FromMinizip(err);
  info->version_made_by = uint16_t(fi.version);
  info->flags = uint16_t(fi.flag);
  info->method = uint16_t(fi.compression_method);
  info->dos_date_time = uint32_t(fi.dosDate);
  info->crc = uint32_t(fi.crc);
  info->compressed_size = fi.compressed_size;
  info->uncompressed_size = fi.uncompressed_size;
  info->name_length = uint32_t(fi.size_filename);
  info->external_attributes = uint32_t(fi.external_fa);
  own_check_ = false;
  if (fi.compressed_size == 0xffffffff || fi.uncompressed_size == 0xffffffff) {
    std::vector<uint8_t> extra(fi.size_file_extra);
    // The first call gave the length of the extra field, this one fetches its bytes. *info is
    // already filled and changes only through the zip64 sizes.
    err = unzGetCurrentFileInfo64(H(handle_), &fi, nullptr, 0, extra.data(), uLong(extra.size()), nullptr, 0);
    if (err != UNZ_OK) return FromMinizip(err);
    own_check_ = FixZip64Sizes(extra, &info->uncompressed_size, &info->compressed_size);
  }
  // Copied after the sizes are corrected, because CloseCurrent compares the delivered bytes with
  // this uncompressed size.
  current_ = *info;
  described_ = true;
  return Result::kOk;
}

UnzipFile::Result UnzipFile::Current(EntryInfo* info, char* name, size_t name_capacity) {
  Result st = Describe(info);
  if (st != Result::kOk) return st;
  if (!name) return Result::kOk;
  // minizip terminates the name only when the buffer has room beyond it.
  if (name_capacity <= info->name_length) return Result::kError;
  unz_file_info64 fi{};
  int err = unzGetCurrentFileInfo64(H(handle_), &fi, name, uLong(name_capacity), nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return FromMinizip(err);
  // The capacity was checked against the first length, so a different one now must not be used as
  // an index.
  if (fi.size_filename != info->name_length) return Result::kError;
  name[fi.size_filename] = '\0';
  return Result::kOk;
}

UnzipFile::Result UnzipFile::OpenCurrent(bool raw) {
  CloseCurrent();
  if (!handle_) return Result::kError;
  // Without a description, own_check_ and current_ would still be those of an earlier entry.
  if (!described_) {
    EntryInfo info;
    Result st = Describe(&info);
    if (st != Result::kOk) return st;
  }
  int method = 0, level = 0;
  int err = unzOpenCurrentFile3(H(handle_), &method, &level, raw ? 1 : 0, nullptr);
  if (err != UNZ_OK) return FromMinizip(err);
  entry_open_ = true;
  raw_ = raw;
  delivered_ = 0;
  crc_ = crc32(0, nullptr, 0);
  return Result::kOk;
}

int UnzipFile::LocalExtraField(void* buf, unsigned len) {
  if (!entry_open_) return -1;
  int n = unzGetLocalExtrafield(H(handle_), buf, len);
  return n < 0 ? -1 : n;
}

int UnzipFile::Read(void* buf, unsigned len) {
  if (!entry_open_) return UNZ_PARAMERROR;
  int n = unzReadCurrentFile(H(handle_), buf, len);
  // Raw reads deliver the stored bytes, while the recorded checksum is that of the inflated data.
  if (n > 0 && own_check_ && !raw_) {
    crc_ = crc32(crc_, static_cast<const Bytef*>(buf), unsigned(n));
    delivered_ += unsigned(n);
  }
  return n;
}

UnzipFile::Result UnzipFile::CloseCurrent() {
  if (!entry_open_) return Result::kOk;
  // Cleared before the close, so that a failing close is not tried again by the next move or the
  // destructor.
  entry_open_ = false;
  Result st = FromMinizip(unzCloseCurrentFile(H(handle_)));
  // The checksum counts only after a full read: 600 bytes taken from a 1000-byte entry close
  // without a verdict.
  if (st == Result::kOk && own_check_ && !raw_ && delivered_ == current_.uncompressed_size &&
      uint32_t(crc_) != current_.crc)
    st = Result::kCrcError;
  return st;
}

}  // namespace platform
