#include "transfer/zip_reader.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/last_error.h"

namespace {

using Status = platform::UnzipFile::Status;

constexpr uint16_t kMethodStored = 0, kMethodDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string WithSlashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// No ".." step may remain once the name is cleaned: a name such as "a/.." or
// ".." would still name the base's parent.
bool StaysInside(const std::string& name) {
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) {
  if (!Exists(path) && mkdir(path.c_str(), 0777) != 0) platform::SetLastErrorFromErrno();
}

}  // namespace

const char* ZipResultName(ZipResult r) {
  switch (r) {
    case ZipResult::kOk: return "ok";
    case ZipResult::kArgs: return "bad argument";
    case ZipResult::kNoFile: return "archive not opened";
    case ZipResult::kCorrupt: return "item information unreadable";
    case ZipResult::kCreate: return "file not created";
    case ZipResult::kWrite: return "write failed";
    case ZipResult::kPassword: return "encrypted";
    case ZipResult::kData: return "data failure";
  }
  return "?";
}

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

ZipResult ZipReader::Open(const std::string& zip_path) {
  Close();
  archive_ = platform::UnzipFile::Open(zip_path);
  umask_ = platform::CurrentUmask();
  return archive_ ? ZipResult::kOk : ZipResult::kNoFile;
}

ZipResult ZipReader::SetBaseDirectory(const std::string& directory) {
  if (directory.empty() || directory.size() >= PATH_MAX) return ZipResult::kArgs;
  base_ = directory;
  if (base_.back() != '/') base_ += '/';
  return ZipResult::kOk;
}

ZipResult ZipReader::Close() {
  archive_.reset();  // closes the entry in progress, then the archive
  current_ = -1;
  return ZipResult::kOk;
}

std::string ZipReader::SanitizeItemName(std::string name) {
  static const char* const kSteps[] = {"\\..\\", "\\../", "/../", "/..\\"};
  for (;;) {
    if (name.size() >= 2 && name[1] == ':') {
      name.erase(0, 2);
      continue;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      continue;
    }
    if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsSeparator(name[2])) {
      name.erase(0, 3);
      continue;
    }
    bool changed = false;
    for (const char* step : kSteps) {
      size_t at = name.find(step);
      if (at != std::string::npos) {
        name.erase(0, at + 4);
        changed = true;
        break;
      }
    }
    if (!changed) return name;
  }
}

void ZipReader::MakeItemDirectories(const std::string& base, const std::string& dir) {
  MakeDirectory(base);
  // Below the base only: with the base missing, nothing is made above it.
  if (dir.empty() || !Exists(base)) return;
  if (!platform::MakeDirectories(base + WithSlashes(dir), 0777) && errno != EEXIST)
    platform::SetLastErrorFromErrno();
}

ZipResult ZipReader::MoveTo(int index) {
  if (!archive_) return ZipResult::kArgs;
  if (index < 0 || uint64_t(index) >= archive_->entry_count()) return ZipResult::kArgs;
  if (current_ < 0 || index < current_) {
    current_ = -1;
    if (archive_->GoToFirst() != Status::kOk) return ZipResult::kCorrupt;
    current_ = 0;
  }
  while (current_ < index) {
    if (archive_->GoToNext() != Status::kOk) {
      current_ = -1;  // minizip has lost its place: start again next time
      return ZipResult::kCorrupt;
    }
    ++current_;
  }
  return ZipResult::kOk;
}

ZipResult ZipReader::ItemCount(int* count) {
  if (!archive_) return ZipResult::kArgs;
  if (archive_->entry_count() > uint64_t(INT32_MAX)) return ZipResult::kCorrupt;
  *count = int(archive_->entry_count());
  return ZipResult::kOk;
}

ZipResult ZipReader::GetItem(int index, ZipItem* item) { return Describe(index, item); }

ZipResult ZipReader::Describe(int index, ZipItem* item) {
  *item = ZipItem();
  item->index = index;
  ZipResult r = MoveTo(index);
  if (r != ZipResult::kOk) return r;
  if (archive_->Current(&entry_, nullptr, 0) != Status::kOk) return ZipResult::kCorrupt;
  if (entry_.name_length > kMaxItemName) return ZipResult::kArgs;
  char name[kMaxItemName + 1];
  if (archive_->Current(&entry_, name, sizeof name) != Status::kOk) return ZipResult::kCorrupt;
  // A NUL inside the name would silently make it another, shorter name.
  if (strlen(name) != entry_.name_length) return ZipResult::kCorrupt;

  // The local extra field can only be read with the entry open; raw mode
  // needs neither a password nor a known method.
  extra_.clear();
  if (archive_->OpenCurrent(/*raw=*/true) == Status::kOk) {
    int size = archive_->LocalExtraField(nullptr, 0);
    if (size > 0) {
      extra_.resize(size_t(size));
      if (archive_->LocalExtraField(extra_.data(), unsigned(size)) != size) extra_.clear();
    }
    archive_->CloseCurrent();
  } else if (entry_.method == kMethodStored || entry_.method == kMethodDeflated) {
    return ZipResult::kCorrupt;  // the local header is missing or disagrees
  }
  // Other methods fail when extracted; minizip refuses their local header.

  int host = entry_.version_made_by >> 8;
  item->name = SanitizeItemName(name);
  ApplyExternalAttributes(host, entry_.external_attributes, item);
  ItemTime t = DosDateTimeToTime(entry_.dos_date_time);
  item->access_time = item->creation_time = item->modification_time = t;
  ApplyExtendedTimestamp(extra_.data(), extra_.size(), item);
  item->compressed_size = entry_.compressed_size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(entry_.compressed_size);
  item->uncompressed_size =
      entry_.uncompressed_size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(entry_.uncompressed_size);
  return ZipResult::kOk;
}

ZipResult ZipReader::UnzipItem(int index, const std::string& name) {
  if (!archive_) return ZipResult::kArgs;
  archive_->CloseCurrent();
  ZipItem item;
  ZipResult r = Describe(index, &item);
  if (r != ZipResult::kOk) return r;
  if (!StaysInside(name)) return ZipResult::kArgs;

  if (item.is_directory) {
    MakeItemDirectories(base_, name);
    return ZipResult::kOk;
  }
  size_t cut = name.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  std::string path = base_ + WithSlashes(name);
  if (path.size() >= PATH_MAX) {
    platform::SetLastError(ENAMETOOLONG);
    return ZipResult::kCreate;
  }
  MakeItemDirectories(base_, dir);
  return WriteFile(item, path);
}

ZipResult ZipReader::WriteFile(const ZipItem& item, const std::string& path) {
  // Refused before any file is made, so a failed item leaves nothing behind.
  if (entry_.flags & kFlagEncrypted) return ZipResult::kPassword;
  if (entry_.method != kMethodStored && entry_.method != kMethodDeflated) return ZipResult::kData;

  // What may be replaced: a writable regular file. A read-only one is kept
  // (root included, whom open() would let through), and a link is never
  // followed, so nothing outside the destination can be reached through one.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    int refusal = 0;
    if (S_ISLNK(st.st_mode))
      refusal = ELOOP;
    else if (S_ISDIR(st.st_mode))
      refusal = EISDIR;
    else if (!S_ISREG(st.st_mode))
      refusal = EEXIST;
    else if (!(st.st_mode & S_IWUSR))
      refusal = EACCES;
    if (refusal) {
      platform::SetLastError(refusal);
      return ZipResult::kCreate;
    }
  }
  mode_t mode = mode_t(item.permissions);
  // O_NONBLOCK: should a FIFO appear at the path meanwhile, fail instead of waiting.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    platform::SetLastErrorFromErrno();
    return ZipResult::kCreate;
  }
  // open() leaves the mode of a file it replaces as it was.
  fchmod(fd, mode & ~mode_t(umask_));

  ZipResult result = ZipResult::kOk;
  if (archive_->OpenCurrent(/*raw=*/false) != Status::kOk) {
    result = ZipResult::kData;
  } else {
    if (!buffer_) buffer_.reset(new char[kZipBufferSize]);
    // minizip does not hold the stream to the declared size: it may end a
    // short stream as if complete, and it checks the checksum only when the
    // output came to exactly that size. So ask for no more than is left.
    uint64_t left = entry_.uncompressed_size;
    while (left > 0) {
      unsigned want = left < kZipBufferSize ? unsigned(left) : kZipBufferSize;
      int n = archive_->Read(buffer_.get(), want);
      if (n <= 0) {  // an error, or the data ended early
        result = ZipResult::kData;
        break;
      }
      if (!platform::WriteAll(fd, buffer_.get(), size_t(n))) {
        platform::SetLastErrorFromErrno();
        result = ZipResult::kWrite;
        break;
      }
      left -= unsigned(n);
    }
  }
  if (result == ZipResult::kOk) {
    // No settable creation time here.
    timespec times[2] = {{time_t(item.access_time.time_since_epoch().count()), 0},
                         {time_t(item.modification_time.time_since_epoch().count()), 0}};
    futimens(fd, times);
  }
  if (close(fd) != 0 && result == ZipResult::kOk) {
    platform::SetLastErrorFromErrno();
    result = ZipResult::kWrite;
  }
  Status closed = archive_->CloseCurrent();
  if (closed == Status::kCrcError && result == ZipResult::kOk) result = ZipResult::kData;
  return result;
}
