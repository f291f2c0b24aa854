// The folders below one extraction's destination, reached from it one level
// at a time with openat and O_NOFOLLOW: a link already in the tree is never
// followed, so whatever was there before, what an item names stays inside
// the destination. The levels of the last folder asked for stay open, so
// the next item of the same folder needs no look-up at all.
//
// Thread contract: one thread at a time per object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

class ZipFolders {
 public:
  ZipFolders() = default;
  ~ZipFolders();  // closes what is open
  ZipFolders(const ZipFolders&) = delete;
  ZipFolders& operator=(const ZipFolders&) = delete;

  // Opens the destination, making it (one level) when it is missing. The
  // destination itself may be a link: the caller chose it.
  platform::Status Open(const std::string& destination);
  bool is_open() const { return base_ >= 0; }
  void Close();

  // A descriptor of the folder `dir` below the destination ("/" and "\"
  // separate; empty and "." levels count for nothing), each missing level
  // made with 0777 under the umask. Fails with ELOOP where a level is a
  // link, ENOTDIR where it is something else than a folder, EINVAL for a
  // ".." level. Owned here, valid until the next call.
  platform::StatusOr<int> Folder(const std::string& dir);

 private:
  int base_ = -1;
  // The levels of the last folder, outermost first: name and descriptor.
  std::vector<std::pair<std::string, int>> levels_;
};
