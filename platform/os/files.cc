#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

StatusOr<std::string> ExecutablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Status::FromErrno("readlink /proc/self/exe");
    if (n == 0) return Status::Error(ENOENT, "readlink /proc/self/exe");
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    // No path is that long.
    if (buf.size() >= 65536) return Status::Error(ENAMETOOLONG, "readlink /proc/self/exe");
    buf.resize(buf.size() * 4);  // may have been cut: try again with room
  }
}

mode_t CurrentUmask() {
  unsigned value = 022;
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[128];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "Umask: %o", &value) == 1) break;
    fclose(f);
  }
  return mode_t(value & 0777);
}

Status WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("write");
    if (n == 0) return Status::Error(ENOSPC, "write");
    p += n;
    size -= size_t(n);
  }
  return Status::Ok();
}

Status WriteAllAt(int fd, const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("pwrite");
    if (n == 0) return Status::Error(ENOSPC, "pwrite");
    p += n;
    size -= size_t(n);
    offset += n;
  }
  return Status::Ok();
}

namespace {

// `path` without its trailing "/"s; "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder above `path` (which has no trailing "/"); empty when the path
// names no folder above it.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path == "/") return std::string();
  return WithoutTrailingSlashes(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

Status MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::Error(ENOENT, "mkdir of an empty path");
  // Climb only as far as levels are missing: in the common case the folder
  // above exists and one mkdir does it.
  std::vector<std::string> levels{WithoutTrailingSlashes(path)};
  if (mkdir(levels[0].c_str(), mode) == 0) return Status::Ok();
  if (errno != ENOENT) return Status::FromErrno("mkdir " + levels[0]);
  for (;;) {
    std::string parent = Parent(levels.back());
    if (parent.empty() || mkdir(parent.c_str(), mode) == 0 || errno != ENOENT) break;
    levels.push_back(std::move(parent));
  }
  for (size_t i = levels.size() - 1; i > 0; --i) mkdir(levels[i].c_str(), mode);
  if (mkdir(levels[0].c_str(), mode) != 0) return Status::FromErrno("mkdir " + levels[0]);
  return Status::Ok();
}

namespace {

// The temporary files of the replacements open in this process. Never
// destroyed: an ending process may still reach it from any thread.
struct Temporaries {
  struct Kept {
    std::string record_path, head;  // empty: not kept with a record
  };
  std::mutex mu;
  std::map<std::string, Kept> paths;
  bool closed = false;  // the process is ending
};

// Flushes the partial file at `path` (open as `fd`, or opened here when -1)
// and writes its record with the length now on the disk.
Status WriteRecord(int fd, const std::string& path, const Temporaries::Kept& kept) {
  int own = -1;
  if (fd < 0) {
    own = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (own < 0) return Status::FromErrno("open " + path);
    fd = own;
  }
  struct stat st;
  Status status = Status::Ok();
  if (fdatasync(fd) != 0 || fstat(fd, &st) != 0)
    status = Status::FromErrno("flush " + path);
  if (own >= 0) close(own);
  if (!status.ok()) return status;
  return WriteFileDurably(kept.record_path, kept.head + std::to_string(st.st_size) + "\n");
}

void RemoveAtExit() { RemoveTemporaryFiles(); }

Temporaries& Live() {
  static Temporaries* live = [] {
    // An exit while workers still write (the page's Exit, say) leaves none
    // of their temporary files either.
    std::atexit(RemoveAtExit);
    return new Temporaries;
  }();
  return *live;
}

// The folder part (with its "/") and the name of the temporary files beside
// `target`: "." + its name (cut to leave room under NAME_MAX) + "." and six
// characters of mkostemp's.
void TemporaryName(const std::string& target, std::string* dir, std::string* prefix) {
  size_t slash = target.rfind('/');
  *dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);
  *prefix = "." + base + ".";
}

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : target_(target) {
  std::string dir, prefix;
  TemporaryName(target, &dir, &prefix);
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  if (live.closed) {
    Fail(Status::Error(ECANCELED, "the launcher is ending: not writing " + target));
    return;
  }
  for (;;) {
    std::string pattern = dir + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp makes it 0600: private while it is written.
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      Fail(Status::FromErrno("create a temporary file beside " + target));
      return;
    }
    // Locked for its whole life. Another process's clean-up may have taken
    // it for a dead one's between the two calls: then make another.
    struct stat st;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &st) == 0 && st.st_nlink > 0) {
      temp_ = name.data();
      live.paths[temp_];
      return;
    }
    close(fd_);
    fd_ = -1;
  }
}

FileReplacement::FileReplacement(const std::string& target, const std::string& partial)
    : target_(target), temp_(partial) {
  // Non-blocking: a planted FIFO must not hold the open.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd_ = open(partial.c_str(), kFlags);
  struct stat st;
  const bool ours = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                    st.st_uid == geteuid();
  if (!ours) {
    // Whatever is there (a link, a hard link to another file, a file of
    // someone else) goes; a fresh file of our own takes its place.
    if (fd_ >= 0) close(fd_);
    if (fd_ >= 0 || errno == ELOOP || errno == ENXIO || errno == EACCES || errno == EISDIR)
      unlink(partial.c_str());
    fd_ = open(partial.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      temp_.clear();  // not ours to remove
      Fail(Status::FromErrno("open the partial file " + partial));
      return;
    }
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // Another writer of the same partial file would mix its data in.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
    temp_.clear();
    Fail(Status::Error(EBUSY, "the partial file " + partial + " is in use"));
    return;
  }
  off_t end = lseek(fd_, 0, SEEK_END);
  resumed_ = end > 0 ? uint64_t(end) : 0;
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  if (live.closed) {
    Fail(Status::Error(ECANCELED, "the launcher is ending: not writing " + target));
    return;
  }
  live.paths[temp_];
}

Status FileReplacement::Restart() {
  if (!status_.ok()) return status_;
  DropRecord();
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    return Fail(Status::FromErrno("truncate " + temp_));
  resumed_ = 0;
  return Status::Ok();
}

Status FileReplacement::TrustUpTo(uint64_t length) {
  if (!status_.ok()) return status_;
  if (length >= resumed_) return Status::Ok();
  if (ftruncate(fd_, off_t(length)) != 0 || lseek(fd_, 0, SEEK_END) != off_t(length))
    return Fail(Status::FromErrno("truncate " + temp_));
  resumed_ = length;
  return Status::Ok();
}

void FileReplacement::KeepWithRecord(const std::string& record_path, const std::string& head) {
  if (temp_.empty()) return;
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  auto it = live.paths.find(temp_);
  if (it == live.paths.end()) return;
  it->second = {record_path, head};
  record_path_ = record_path;
  keep_ = true;
}

void FileReplacement::DropRecord() {
  keep_ = false;
  if (temp_.empty()) return;
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  auto it = live.paths.find(temp_);
  if (it != live.paths.end()) it->second = {};
  if (!record_path_.empty()) unlink(record_path_.c_str());
  record_path_.clear();
}

FileReplacement::~FileReplacement() {
  if (!temp_.empty() && !committed_) {
    Temporaries& live = Live();
    std::lock_guard<std::mutex> lock(live.mu);
    auto it = live.paths.find(temp_);
    // A partial file kept for the next download to continue stays; once the
    // process is ending, its clean-up has written the record already.
    if (it != live.paths.end()) {
      bool keep = keep_ && status_.ok();
      if (keep && !it->second.record_path.empty())
        keep = WriteRecord(fd_, temp_, it->second).ok();
      if (!keep) {
        unlink(temp_.c_str());
        if (!record_path_.empty()) unlink(record_path_.c_str());
      }
      live.paths.erase(it);
    }
  }
  if (fd_ >= 0) close(fd_);
}

const Status& FileReplacement::Fail(Status status) {
  if (status_.ok()) status_ = std::move(status);
  return status_;
}

int FileReplacement::DuplicateDescriptor() const {
  return fd_ < 0 ? -1 : fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

Status FileReplacement::Write(const void* data, size_t size) {
  if (!status_.ok()) return status_;
  if (committed_) return Status::Error(EINVAL, "write after the commit of " + target_);
  Status written = WriteAll(fd_, data, size);
  return written.ok() ? written : Fail(written);
}

Status FileReplacement::Commit(bool durable) {
  if (!status_.ok()) return status_;
  if (committed_) return Status::Error(EINVAL, "second commit of " + target_);
  // The replaced file would have kept its mode and owner had it been
  // overwritten in place. The owner first: a change of owner may clear
  // set-user-ID bits that the mode then restores.
  struct stat old;
  mode_t mode = 0666 & ~CurrentUmask();
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    if (old.st_uid != geteuid() || old.st_gid != getegid())
      (void)!fchown(fd_, old.st_uid, old.st_gid);  // only root may give files away
  }
  if (fchmod(fd_, mode) != 0) return Fail(Status::FromErrno("fchmod " + temp_));
  if (durable && fsync(fd_) != 0) return Fail(Status::FromErrno("fsync " + temp_));
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail(Status::FromErrno("close " + temp_));
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  if (live.closed) return Fail(Status::Error(ECANCELED, "the launcher is ending: not replacing " + target_));
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail(Status::FromErrno("rename to " + target_));
  live.paths.erase(temp_);
  committed_ = true;
  if (!record_path_.empty()) unlink(record_path_.c_str());  // nothing left to continue
  return Status::Ok();
}

void RemoveTemporaryFiles() {
  Temporaries& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  live.closed = true;
  // A partial download stays only where its record says how the next
  // download of its target continues it.
  struct stat st;
  for (const auto& [path, kept] : live.paths) {
    if (!kept.record_path.empty()) {
      if (!WriteRecord(-1, path, kept).ok()) unlink(path.c_str());
    } else if (stat((path + ".meta").c_str(), &st) != 0) {
      unlink(path.c_str());
    }
  }
  live.paths.clear();
}

Status WriteFileDurably(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("create a temporary file beside " + path);
  Status written = WriteAll(fd, text.data(), text.size());
  if (written.ok() && fsync(fd) != 0) written = Status::FromErrno("fsync " + path);
  close(fd);
  if (written.ok() && rename(name.data(), path.c_str()) != 0) written = Status::FromErrno("rename to " + path);
  if (!written.ok()) {
    unlink(name.data());
    return written;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return Status::Ok();
}

void RemoveStaleReplacements(const std::string& target) {
  std::string dir, prefix;
  TemporaryName(target, &dir, &prefix);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const uid_t me = geteuid();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = dir + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // Only a file of ours that no one holds: a live writer keeps it locked
    // from its creation until it has renamed it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    close(fd);
  }
  closedir(d);
}

}  // namespace platform
