/*
 * Turns a folder path from an archive into an open descriptor by walking down from the
 * destination's descriptor, one name at a time. Open must succeed before Folder is called. Folder
 * splits the path, keeps the open levels it shares with the previous call, closes the others and
 * opens or makes what remains, so levels_ mirrors the chain that is open.
 */
#include "transfer/zip_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

using platform::Status;
using platform::StatusOr;

ZipFolders::~ZipFolders() { Close(); }

void ZipFolders::Close() {
  for (auto& level : levels_) close(level.second);
  levels_.clear();
  if (base_ >= 0) close(base_);
  base_ = -1;
}

Status ZipFolders::Open(const std::string& destination) {
  Close();
  std::string path = destination;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && mkdir(path.c_str(), 0777) == 0) fd = open(path.c_str(), kFlags);
  if (fd < 0) return Status::FromErrno("open the destination " + path);
  base_ = fd;
  return Status::Ok();
}

StatusOr<int> ZipFolders::Folder(const std::string& dir) {
  if (base_ < 0) return Status::Error(EBADF, "no destination open");
  std::vector<std::string_view> parts;
  std::string_view rest(dir);
  while (!rest.empty()) {
    size_t cut = rest.find_first_of("/\\");
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return Status::Error(EINVAL, "a folder above the destination: " + dir);
    parts.push_back(part);
  }
  // With a/b/c open and a/b/d asked for, keep becomes 2: c is closed and d is opened below b.
  size_t keep = 0;
  while (keep < levels_.size() && keep < parts.size() && levels_[keep].first == parts[keep]) ++keep;
  while (levels_.size() > keep) {
    close(levels_.back().second);
    levels_.pop_back();
  }
  int parent = keep ? levels_.back().second : base_;
  auto shown = [&](size_t last) {
    std::string path;
    for (size_t i = 0; i <= last; ++i) (path += i ? "/" : "") += parts[i];
    return path;
  };
  for (size_t i = keep; i < parts.size(); ++i) {
    // O_NOFOLLOW guards just the last component of a path, hence a single name per openat.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::string name(parts[i]);
    int fd = openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      // Another process may make it meanwhile: then it is opened as found.
      if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        // Saved first, as building the message may change errno.
        int made = errno;
        return Status::Error(made, "mkdir " + shown(i));
      }
      fd = openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0) {
      // O_DIRECTORY says ENOTDIR before O_NOFOLLOW can say ELOOP.
      int opened = errno;
      struct stat st;
      if (opened == ENOTDIR && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        opened = ELOOP;
      return Status::Error(opened, (opened == ELOOP ? "a link on the way: " : "open the folder ") + shown(i));
    }
    // Recorded at once, so that if a deeper level fails this descriptor can still be reused or
    // closed later.
    levels_.emplace_back(std::move(name), fd);
    parent = fd;
  }
  // The destination itself when dir names no level, as with an empty string or "./".
  return parent;
}
