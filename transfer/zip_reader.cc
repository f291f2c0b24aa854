#include "transfer/zip_reader.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/files.h"

namespace {

using platform::Status;
using platform::StatusOr;
using zip::UnzipFile;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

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

// A failure the reader found in the archive or the arguments, not one of a
// system call; `code` is what the caller's GetError reports for it.
ZipStatus Found(ZipResult result, int code, const std::string& what) {
  return {result, Status::Error(code, what)};
}

// The free blocks of the file system of `folder` and their size; false
// when it reports no size at all (then taken at its word).
bool FreeBlocks(int folder, uint64_t* blocks, uint64_t* block) {
  struct statvfs fs;
  if (fstatvfs(folder, &fs) != 0 || fs.f_blocks == 0) return false;
  *block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  *blocks = uint64_t(fs.f_bavail);
  return *block != 0;
}

// A new file beside `leaf` in `folder`, named after it and starting with ".",
// for content that replaces it in one rename.
int CreateBeside(int folder, const std::string& leaf, mode_t mode, std::string* temp) {
  static std::atomic<unsigned> counter{0};  // readers on several threads share it
  std::string stem = "." + leaf.substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = stem + std::to_string(getpid()) + "-" + std::to_string(++counter);
    int fd = openat(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether a file opened with O_TMPFILE can be given a name: through
// /proc/self/fd, which a sandbox may lack.
bool CanLinkAnonymous() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Gives the file without a name `fd` the name `leaf` in `folder`; false
// with errno set (EEXIST: something is there).
bool LinkAnonymous(int fd, int folder, const char* leaf) {
  // Without a path walk where the process may (CAP_DAC_READ_SEARCH).
  if (linkat(fd, "", folder, leaf, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), folder, leaf, AT_SYMLINK_FOLLOW) == 0;
}

// Names the file without a name `fd` beside `leaf`, as CreateBeside names.
bool LinkBeside(int fd, int folder, const std::string& leaf, std::string* temp) {
  static std::atomic<unsigned> counter{0};
  std::string stem = "." + leaf.substr(0, 200) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = stem + std::to_string(getpid()) + "-l" + std::to_string(++counter);
    if (LinkAnonymous(fd, folder, temp->c_str())) return true;
    if (errno != EEXIST) break;
  }
  temp->clear();
  return false;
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
  StatusOr<std::unique_ptr<UnzipFile>> opened = UnzipFile::Open(zip_path);
  if (!opened.ok()) return {ZipResult::kNoFile, opened.status()};
  archive_ = std::move(opened).value();
  times_ = DosTimeConverter();
  room_ = Room();
  return {};
}

ZipStatus ZipReader::SetBaseDirectory(const std::string& directory) {
  if (directory.empty()) return Found(ZipResult::kArgs, EINVAL, "no destination");
  if (directory.size() >= PATH_MAX) return Found(ZipResult::kArgs, ENAMETOOLONG, "destination " + directory);
  base_ = directory;
  if (base_.back() != '/') base_ += '/';
  folders_.Close();
  room_ = Room();
  return {};
}

ZipStatus ZipReader::Close() {
  archive_.reset();  // ends the item in progress, then closes the archive
  folders_.Close();
  room_ = Room();
  described_ = -1;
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
  ZipFolders folders;
  if (folders.Open(base).ok()) folders.Folder(dir).status().IgnoreError();
}

ZipStatus ZipReader::ItemCount(int* count) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  if (archive_->entry_count() > uint64_t(INT32_MAX)) return Found(ZipResult::kCorrupt, EBADMSG, "too many items");
  *count = int(archive_->entry_count());
  return {};
}

ZipStatus ZipReader::GetItem(int index, ZipItem* item) {
  ZipStatus described = Describe(index);
  *item = described.ok() ? item_ : ZipItem();
  item->index = index;
  return described;
}

ZipStatus ZipReader::Describe(int index) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  if (index < 0 || uint64_t(index) >= archive_->entry_count())
    return Found(ZipResult::kArgs, EINVAL, "no item " + std::to_string(index));
  // The extractor describes an item and then extracts it: once is enough.
  if (described_ == index) return {};
  described_ = -1;
  auto which = [index] { return "item " + std::to_string(index); };
  if (Status selected = archive_->Select(uint64_t(index), &entry_); !selected.ok())
    return {ZipResult::kCorrupt, selected};
  if (entry_.name.size() > kMaxItemName) return Found(ZipResult::kArgs, ENAMETOOLONG, which() + ": name too long");
  // A NUL inside the name would silently make it another, shorter name.
  if (entry_.name.find('\0') != std::string::npos)
    return Found(ZipResult::kCorrupt, EBADMSG, which() + ": zero in the name");
  if (Status header = archive_->ReadLocalHeader(&extra_); !header.ok()) return {ZipResult::kCorrupt, header};

  item_ = ZipItem();
  item_.index = index;
  item_.name = SanitizeItemName(entry_.name);
  const int host = entry_.version_made_by >> 8;
  ApplyExternalAttributes(host, entry_.external_attributes, &item_);
  // A name ending in a separator is a folder whatever its attributes say:
  // jar and Go's archive/zip write folders with attributes 0.
  if (!entry_.name.empty() && !item_.is_special) {
    char last = entry_.name.back();
    bool dos = host == kHostMsDos || host == kHostMacintosh || host == kHostNtfs || host == kHostVfat;
    if (last == '/' || (last == '\\' && dos)) item_.is_directory = true;
  }
  ItemTime t = times_.Convert(entry_.dos_date_time);
  item_.access_time = item_.creation_time = item_.modification_time = t;
  ApplyExtendedTimestamp(extra_.data(), extra_.size(), &item_);
  auto clamp = [](uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v); };
  item_.compressed_size = clamp(entry_.compressed_size);
  item_.uncompressed_size = clamp(entry_.uncompressed_size);
  described_ = index;
  return {};
}

ZipStatus ZipReader::UnzipItem(int index, const std::string& name) {
  if (!archive_) return Found(ZipResult::kArgs, EINVAL, "no archive open");
  ZipStatus described = Describe(index);
  if (!described.ok()) return described;
  if (!StaysInside(name)) return Found(ZipResult::kArgs, EINVAL, "a name that leaves the destination: " + name);
  if (item_.is_special) return Found(ZipResult::kCreate, ENOTSUP, name + " is a socket, device or FIFO");
  if (base_.size() + name.size() >= PATH_MAX) return Found(ZipResult::kCreate, ENAMETOOLONG, "path of " + name);
  if (!folders_.is_open()) {
    if (Status opened = folders_.Open(base_); !opened.ok()) return {ZipResult::kCreate, opened};
  }

  if (item_.is_directory) {
    StatusOr<int> folder = folders_.Folder(name);
    if (!folder.ok()) return {ZipResult::kCreate, folder.status()};
    return {};
  }
  // Refused before anything is made, so such an item leaves nothing behind.
  if (entry_.flags & UnzipFile::kFlagEncrypted)
    return Found(ZipResult::kPassword, ENOTSUP, "item " + name + ": encrypted item");
  if (!UnzipFile::Reads(entry_.method))
    return Found(ZipResult::kData, ENOTSUP, "item " + name + ": " + UnzipFile::Unsupported(entry_.method));
  if (Status started = archive_->StartData(); !started.ok()) return {ZipResult::kData, started};

  size_t cut = name.find_last_of("/\\");
  std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
  // "d/" names a folder, whatever its attributes say.
  if (leaf.empty()) return Found(ZipResult::kCreate, EISDIR, "a file named like a folder: " + name);
  StatusOr<int> folder = folders_.Folder(cut == std::string::npos ? std::string() : name.substr(0, cut));
  if (!folder.ok()) return {ZipResult::kCreate, folder.status()};
  // The whole item: a file it replaces keeps its room until the end.
  if (!HasRoom(*folder, cut == std::string::npos ? std::string() : name.substr(0, cut), entry_.uncompressed_size))
    return Found(ZipResult::kWrite, ENOSPC,
                 "disk full writing " + name + " (" + std::to_string(entry_.uncompressed_size) + " bytes)");
  return WriteFile(*folder, leaf, name);
}

bool ZipReader::HasRoom(int folder, const std::string& dir, uint64_t size) {
  if (size == 0) return true;
  // Its blocks and one more for what the file system keeps about them.
  auto need = [size](uint64_t block) { return size / block + (size % block ? 1 : 0) + 1; };
  // A folder's file system is asked again once what it had free, less what
  // the items since took, comes within kSlack of their size: the items of
  // one folder follow one another, and a question per small item is a
  // system call more for each. A disk that others fill meanwhile fails the write.
  constexpr uint64_t kSlack = 64 << 20;
  if (room_.known && room_.dir == dir && room_.folder == folder) {
    uint64_t blocks = need(room_.block), slack = kSlack / room_.block;
    if (room_.blocks >= slack && room_.blocks - slack >= blocks) {
      room_.blocks -= blocks;
      return true;
    }
  }
  room_.known = false;
  uint64_t free_blocks = 0, block = 0;
  if (!FreeBlocks(folder, &free_blocks, &block)) return true;
  uint64_t blocks = need(block);
  if (blocks > free_blocks) return false;
  room_ = {true, dir, folder, free_blocks - blocks, block};
  return true;
}

ZipStatus ZipReader::Replaceable(int folder, const char* leaf, const std::string& name) {
  // What may be replaced: a writable regular file other than the archive.
  // A read-only one is kept (root included, whom open() would let through).
  struct stat st;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return {ZipResult::kCreate, Status::FromErrno("stat " + name)};
  }
  int refusal = S_ISLNK(st.st_mode)                         ? ELOOP
                : S_ISDIR(st.st_mode)                       ? EISDIR
                : !S_ISREG(st.st_mode)                      ? EEXIST
                : archive_->IsArchive(st.st_dev, st.st_ino) ? ETXTBSY
                : !(st.st_mode & S_IWUSR)                   ? EACCES
                                                            : 0;
  if (refusal) return Found(ZipResult::kCreate, refusal, "not replaced: " + name);
  return {};
}

ZipStatus ZipReader::WriteFile(int folder, const std::string& leaf, const std::string& name) {
  if (entry_.uncompressed_size <= kZipWholeItemSize) return WriteWholeFile(folder, leaf, name);
  return WriteBeside(folder, leaf, name, false, false);
}

ZipStatus ZipReader::WriteWholeFile(int folder, const std::string& leaf, const std::string& name) {
  // Read and checked before any file exists, so a failed item makes none.
  // One byte more than declared: the read that finds the end checks it.
  const size_t declared = size_t(entry_.uncompressed_size);
  if (whole_.size() < declared + 1) whole_.resize(declared + 1);
  whole_size_ = 0;
  for (;;) {
    StatusOr<size_t> n = archive_->Read(whole_.data() + whole_size_, declared + 1 - whole_size_);
    if (!n.ok()) return {ZipResult::kData, n.status()};
    if (*n == 0) break;
    whole_size_ += *n;
  }
  // Most names are new: one create and one write, no temporary to link in.
  const char* at = leaf.c_str();
  int fd = openat(folder, at, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(item_.permissions));
  if (fd < 0) {
    if (errno != EEXIST) return {ZipResult::kCreate, Status::FromErrno("create " + name)};
    return WriteBeside(folder, leaf, name, true, true);
  }
  ZipStatus result = WriteData(fd, true, name);
  if (close(fd) != 0 && result.ok()) result = {ZipResult::kWrite, Status::FromErrno("close " + name)};
  if (!result.ok()) unlinkat(folder, at, 0);
  return result;
}

ZipStatus ZipReader::WriteData(int fd, bool whole, const std::string& name) {
  auto failed = [&name](const Status& written) -> ZipStatus {
    bool full = written.code() == ENOSPC || written.code() == EDQUOT;
    return {ZipResult::kWrite, Status::Error(written.code(), (full ? "disk full writing " : "writing ") + name)};
  };
  if (whole) {
    if (Status written = platform::WriteAll(fd, whole_.data(), whole_size_); !written.ok()) return failed(written);
  } else {
    if (!buffer_) buffer_.reset(new char[kZipBufferSize]);
    for (;;) {
      StatusOr<size_t> n = archive_->Read(buffer_.get(), kZipBufferSize);
      if (!n.ok()) return {ZipResult::kData, n.status()};
      if (*n == 0) break;
      if (Status written = platform::WriteAll(fd, buffer_.get(), *n); !written.ok()) return failed(written);
    }
  }
  // No settable creation time here.
  timespec times[2] = {{time_t(item_.access_time.time_since_epoch().count()), 0},
                       {time_t(item_.modification_time.time_since_epoch().count()), 0}};
  futimens(fd, times);
  return {};
}

ZipStatus ZipReader::WriteBeside(int folder, const std::string& leaf, const std::string& name, bool whole,
                                 bool taken) {
  const char* at = leaf.c_str();
  // Written beside its name and given the name only once its size and
  // checksum are right: a failed item leaves nothing half-written, a file
  // that was there keeps its content, and a hard link is never written
  // through. The data goes to a file without a name, linked in at the end
  // (no temporary name to make and rename per file); where /proc is missing,
  // or a file is at the name, a named temporary is renamed over it. Under
  // the umask, as the kernel applies it to a new file.
  const mode_t mode = mode_t(item_.permissions);
  std::string temp;
  if (taken) {
    if (ZipStatus ok = Replaceable(folder, at, name); !ok.ok()) return ok;
  }
  // Data already whole and checked goes to a named temporary at once: one
  // link less than naming a file without a name beside, and only a kill
  // before the rename leaves the temporary.
  int fd = CanLinkAnonymous() && !(whole && taken) ? openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
  const bool anonymous = fd >= 0;
  if (!anonymous) {
    if (!taken) {
      if (ZipStatus ok = Replaceable(folder, at, name); !ok.ok()) return ok;
    }
    fd = CreateBeside(folder, leaf, mode, &temp);
    if (fd < 0) return {ZipResult::kCreate, Status::FromErrno("create " + name)};
  }

  ZipStatus result = WriteData(fd, whole, name);
  bool linked = false;
  if (anonymous && result.ok()) {
    bool beside = taken;
    if (!taken) {
      if (LinkAnonymous(fd, folder, at)) {
        linked = true;
      } else if (errno != EEXIST) {
        result = {ZipResult::kCreate, Status::FromErrno("create " + name)};
      } else {
        result = Replaceable(folder, at, name);
        beside = result.ok();
      }
    }
    if (beside && !LinkBeside(fd, folder, leaf, &temp))
      result = {ZipResult::kCreate, Status::FromErrno("create beside " + name)};
  }
  if (close(fd) != 0 && result.ok()) result = {ZipResult::kWrite, Status::FromErrno("close " + name)};
  if (linked) {
    if (!result.ok()) unlinkat(folder, at, 0);
    return result;
  }
  if (temp.empty()) return result;  // a file without a name goes by itself
  if (result.ok() && renameat(folder, temp.c_str(), folder, at) != 0)
    result = {ZipResult::kCreate, Status::FromErrno("rename to " + name)};
  if (!result.ok()) unlinkat(folder, temp.c_str(), 0);
  return result;
}
