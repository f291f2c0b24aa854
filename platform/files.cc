#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

FileReplacement::FileReplacement(const std::string& target) : target_(target) {
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // leave room under NAME_MAX
  std::vector<char> name;
  std::string pattern = dir + "." + base + ".XXXXXX";
  name.assign(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp makes it 0600: private while it is written.
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    Fail(Status::FromErrno("create a temporary file beside " + target));
    return;
  }
  temp_ = name.data();
}

FileReplacement::FileReplacement(const std::string& target, const std::string& partial)
    : target_(target), temp_(partial) {
  fd_ = open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    temp_.clear();  // not ours to remove
    Fail(Status::FromErrno("open the partial file " + partial));
    return;
  }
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
}

Status FileReplacement::Restart() {
  if (!status_.ok()) return status_;
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    return Fail(Status::FromErrno("truncate " + temp_));
  resumed_ = 0;
  return Status::Ok();
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty() && !committed_ && !(keep_ && status_.ok())) unlink(temp_.c_str());
}

const Status& FileReplacement::Fail(Status status) {
  if (status_.ok()) status_ = std::move(status);
  return status_;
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
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail(Status::FromErrno("rename to " + target_));
  committed_ = true;
  return Status::Ok();
}

}  // namespace platform
