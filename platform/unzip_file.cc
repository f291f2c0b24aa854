#include "platform/unzip_file.h"

#include <unzip.h>

#include <cerrno>
#include <cstdio>

#include "platform/last_error.h"

namespace platform {
namespace {

// minizip's own opener uses fopen "rb": the descriptor would be inherited by
// programs started while an archive is open.
voidpf ZCALLBACK OpenReadOnly(voidpf, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen64(static_cast<const char*>(filename), "rbe");
}

UnzipFile::Status FromMinizip(int err) {
  switch (err) {
    case UNZ_OK: return UnzipFile::Status::kOk;
    case UNZ_END_OF_LIST_OF_FILE: return UnzipFile::Status::kEndOfList;
    case UNZ_BADZIPFILE: return UnzipFile::Status::kBadArchive;
    case UNZ_ERRNO: return UnzipFile::Status::kIoError;
    case UNZ_CRCERROR: return UnzipFile::Status::kCrcError;
    default: return UnzipFile::Status::kError;
  }
}

unzFile H(void* handle) { return static_cast<unzFile>(handle); }

}  // namespace

std::unique_ptr<UnzipFile> UnzipFile::Open(const std::string& path) {
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = OpenReadOnly;
  errno = 0;
  unzFile handle = unzOpen2_64(path.c_str(), &io);
  if (!handle) {
    // errno is that of the open, or 0 when the file is not a readable archive.
    SetLastError(errno ? errno : EINVAL);
    return nullptr;
  }
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(handle, &info) != UNZ_OK) {
    unzClose(handle);
    SetLastError(EINVAL);
    return nullptr;
  }
  return std::unique_ptr<UnzipFile>(new UnzipFile(handle, info.number_entry));
}

UnzipFile::UnzipFile(void* handle, uint64_t entry_count) : handle_(handle), entry_count_(entry_count) {}

UnzipFile::~UnzipFile() {
  CloseCurrent();
  unzClose(H(handle_));
}

UnzipFile::Status UnzipFile::GoToFirst() {
  CloseCurrent();
  return FromMinizip(unzGoToFirstFile(H(handle_)));
}

UnzipFile::Status UnzipFile::GoToNext() {
  CloseCurrent();
  return FromMinizip(unzGoToNextFile(H(handle_)));
}

UnzipFile::Status UnzipFile::Current(EntryInfo* info, char* name, size_t name_capacity) {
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
  if (!name) return Status::kOk;
  // minizip terminates the name only when the buffer has room beyond it.
  if (name_capacity <= fi.size_filename) return Status::kError;
  err = unzGetCurrentFileInfo64(H(handle_), &fi, name, uLong(name_capacity), nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return FromMinizip(err);
  name[fi.size_filename] = '\0';
  return Status::kOk;
}

UnzipFile::Status UnzipFile::OpenCurrent(bool raw) {
  CloseCurrent();
  int method = 0, level = 0;
  int err = unzOpenCurrentFile3(H(handle_), &method, &level, raw ? 1 : 0, nullptr);
  if (err != UNZ_OK) return FromMinizip(err);
  entry_open_ = true;
  return Status::kOk;
}

int UnzipFile::LocalExtraField(void* buf, unsigned len) {
  if (!entry_open_) return -1;
  int n = unzGetLocalExtrafield(H(handle_), buf, len);
  return n < 0 ? -1 : n;
}

int UnzipFile::Read(void* buf, unsigned len) {
  if (!entry_open_) return UNZ_PARAMERROR;
  return unzReadCurrentFile(H(handle_), buf, len);
}

UnzipFile::Status UnzipFile::CloseCurrent() {
  if (!entry_open_) return Status::kOk;
  entry_open_ = false;
  return FromMinizip(unzCloseCurrentFile(H(handle_)));
}

}  // namespace platform
