#include "transfer/zip_reader.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace {

using platform::Status;
using Entry = platform::UnzipFile::Result;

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
  if (!Exists(path)) mkdir(path.c_str(), 0777);
}

// A failure the reader found in the archive or the arguments, not one of a
// system call; `code` is what the caller's GetError reports for it.
ZipStatus Found(ZipResult result, int code, const std::string& what) {
  return {result, Status::Error(code, what)};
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

ZipStatus ZipReader::Open(const std::string& zip_path) {
  Close().status.IgnoreError();
  platform::StatusOr<std::unique_ptr<platform::UnzipFile>> opened = platform::UnzipFile::Open(zip_path);
  umask_ = platform::CurrentUmask();
  if (!opened.ok()) return {ZipResult::kNoFile, opened.status()};
  archive_ = std::move(opened).value();
  return {};
}

ZipStatus ZipReader::SetBaseDirectory(const std::string& directory) {
  if (directory.empty()) return Found(ZipResult::kArgs, EINVAL, "no destination");
  if (directory.size() >= PATH_MAX) return Found(ZipResult::kArgs, ENAMETOOLONG, "destination " + directory);
  base_ = directory;
  if (base_.back() != '/') base_ += '/';
  return {};
}

ZipStatus ZipReader::Close() {
  archive_.reset();  // closes the entry in progress, then the archive
  current_ = -1;
  return {};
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
  platform::MakeDirectories(base + WithSlashes(dir), 0777).IgnoreError();
}

ZipStatus ZipReader::MoveTo(int index) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  if (index < 0 || uint64_t(index) >= archive_->entry_count())
    return Found(ZipResult::kArgs, EINVAL, "no item " + std::to_string(index));
  if (current_ < 0 || index < current_) {
    current_ = -1;
    if (archive_->GoToFirst() != Entry::kOk) return Found(ZipResult::kCorrupt, EBADMSG, "first item unreadable");
    current_ = 0;
  }
  while (current_ < index) {
    if (archive_->GoToNext() != Entry::kOk) {
      current_ = -1;  // minizip has lost its place: start again next time
      return Found(ZipResult::kCorrupt, EBADMSG, "item " + std::to_string(index) + " unreadable");
    }
    ++current_;
  }
  return {};
}

ZipStatus ZipReader::ItemCount(int* count) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  if (archive_->entry_count() > uint64_t(INT32_MAX)) return Found(ZipResult::kCorrupt, EBADMSG, "too many items");
  *count = int(archive_->entry_count());
  return {};
}

ZipStatus ZipReader::GetItem(int index, ZipItem* item) { return Describe(index, item); }

ZipStatus ZipReader::Describe(int index, ZipItem* item) {
  *item = ZipItem();
  item->index = index;
  ZipStatus moved = MoveTo(index);
  if (!moved.ok()) return moved;
  auto which = [index] { return "item " + std::to_string(index); };
  if (archive_->Current(&entry_, nullptr, 0) != Entry::kOk)
    return Found(ZipResult::kCorrupt, EBADMSG, which() + ": information unreadable");
  if (entry_.name_length > kMaxItemName) return Found(ZipResult::kArgs, ENAMETOOLONG, which() + ": name too long");
  char name[kMaxItemName + 1];
  if (archive_->Current(&entry_, name, sizeof name) != Entry::kOk)
    return Found(ZipResult::kCorrupt, EBADMSG, which() + ": name unreadable");
  // A NUL inside the name would silently make it another, shorter name.
  if (strlen(name) != entry_.name_length) return Found(ZipResult::kCorrupt, EBADMSG, which() + ": zero in the name");

  // The local extra field can only be read with the entry open; raw mode
  // needs neither a password nor a known method.
  extra_.clear();
  if (archive_->OpenCurrent(/*raw=*/true) == Entry::kOk) {
    int size = archive_->LocalExtraField(nullptr, 0);
    if (size > 0) {
      extra_.resize(size_t(size));
      if (archive_->LocalExtraField(extra_.data(), unsigned(size)) != size) extra_.clear();
    }
    archive_->CloseCurrent();
  } else if (entry_.method == kMethodStored || entry_.method == kMethodDeflated) {
    // The local header is missing or disagrees.
    return Found(ZipResult::kCorrupt, EBADMSG, which() + ": local header unreadable");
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
  return {};
}

ZipStatus ZipReader::UnzipItem(int index, const std::string& name) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  archive_->CloseCurrent();
  ZipItem item;
  ZipStatus described = Describe(index, &item);
  if (!described.ok()) return described;
  if (!StaysInside(name)) return Found(ZipResult::kArgs, EINVAL, "a name that leaves the destination: " + name);

  if (item.is_directory) {
    MakeItemDirectories(base_, name);
    return {};
  }
  size_t cut = name.find_last_of("/\\");
  std::string dir = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  std::string path = base_ + WithSlashes(name);
  if (path.size() >= PATH_MAX) return Found(ZipResult::kCreate, ENAMETOOLONG, "path of " + name);
  MakeItemDirectories(base_, dir);
  return WriteFile(item, path);
}

ZipStatus ZipReader::WriteFile(const ZipItem& item, const std::string& path) {
  // Refused before any file is made, so a failed item leaves nothing behind.
  if (entry_.flags & kFlagEncrypted) return Found(ZipResult::kPassword, ENOTSUP, item.name + " is encrypted");
  if (entry_.method != kMethodStored && entry_.method != kMethodDeflated)
    return Found(ZipResult::kData, ENOTSUP, item.name + ": compression method " + std::to_string(entry_.method));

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
    if (refusal) return Found(ZipResult::kCreate, refusal, "not replaced: " + path);
  }
  mode_t mode = mode_t(item.permissions);
  // O_NONBLOCK: should a FIFO appear at the path meanwhile, fail instead of waiting.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return {ZipResult::kCreate, Status::FromErrno("create " + path)};
  // open() leaves the mode of a file it replaces as it was.
  fchmod(fd, mode & ~mode_t(umask_));

  ZipStatus result;
  if (archive_->OpenCurrent(/*raw=*/false) != Entry::kOk) {
    result = Found(ZipResult::kData, EBADMSG, item.name + ": data unreadable");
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
        result = Found(ZipResult::kData, EBADMSG, item.name + ": data corrupt or short");
        break;
      }
      if (Status written = platform::WriteAll(fd, buffer_.get(), size_t(n)); !written.ok()) {
        result = {ZipResult::kWrite, written};
        break;
      }
      left -= unsigned(n);
    }
  }
  if (result.ok()) {
    // No settable creation time here.
    timespec times[2] = {{time_t(item.access_time.time_since_epoch().count()), 0},
                         {time_t(item.modification_time.time_since_epoch().count()), 0}};
    futimens(fd, times);
  }
  if (close(fd) != 0 && result.ok()) result = {ZipResult::kWrite, Status::FromErrno("close " + path)};
  Entry closed = archive_->CloseCurrent();
  if (closed == Entry::kCrcError && result.ok())
    result = Found(ZipResult::kData, EBADMSG, item.name + ": checksum differs");
  return result;
}
