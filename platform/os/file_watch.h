// Watches a folder and every folder below it, also those made later, and
// calls `changed` with the path whenever something in them is made,
// written, moved or removed. Several calls may come for one change;
// coalesce them. Symbolic
// links to folders are not followed. Main thread only: the callback runs
// from the main context, outside the event loop's hold.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class TreeWatch {
 public:
  TreeWatch(const std::string& root, std::function<void(const std::string& path)> changed);
  ~TreeWatch();
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
