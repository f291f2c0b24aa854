/*
 * Appends lines to a size-bounded log and shifts full files to numbered names. Append opens the
 * file on demand and checks the bound against size_, which Open takes from the file and each
 * append advances. When a line does not fit, Rotate closes and renames, and Append opens a fresh
 * file.
 */
#include "local/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace local {
namespace {

// Recurses to the nearest existing ancestor, then creates downwards. A failed mkdir goes
// unreported here; the open that follows fails instead.
void MakePrivateFolders(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakePrivateFolders(path.substr(0, slash));
  ::mkdir(path.c_str(), 0700);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

LogFile::LogFile(std::string dir, std::string name, size_t max_bytes, int keep)
    : dir_(std::move(dir)), name_(std::move(name)), max_bytes_(std::max<size_t>(max_bytes, 2)),
      keep_(std::max(keep, 1)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LogFile::PathOf(int generation) const {
  std::string path = dir_ + "/" + name_;
  if (generation > 0) path += "." + std::to_string(generation);
  return path;
}

bool LogFile::Open() {
  if (fd_ >= 0) return true;
  if (dir_.empty()) return false;
  MakePrivateFolders(dir_);
  fd_ = ::open(PathOf(0).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st;
  size_ = ::fstat(fd_, &st) == 0 ? size_t(st.st_size) : 0;
  return true;
}

void LogFile::Rotate() {
  ::close(fd_);
  // Open takes a non-negative fd_ as usable, so it must be reset before the next append.
  fd_ = -1;
  if (keep_ == 1) {
    ::unlink(PathOf(0).c_str());
    return;
  }
  // Oldest first, so no rename overwrites a file still to be moved: with keep_ 3, .1 becomes .2,
  // then the base file becomes .1.
  for (int g = keep_ - 1; g >= 1; --g) ::rename(PathOf(g - 1).c_str(), PathOf(g).c_str());
}

bool LogFile::Append(std::string_view line) {
  if (!Open()) return false;
  std::string data(line.substr(0, max_bytes_ - 1));
  data += '\n';
  if (size_ > 0 && size_ + data.size() > max_bytes_) {
    Rotate();
    if (!Open()) return false;
  }
  if (!WriteAll(fd_, data)) return false;
  size_ += data.size();
  return true;
}

}  // namespace local
