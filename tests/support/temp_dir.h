// A fresh folder for one test, removed with everything in it when the object
// goes, also where the test left folders read-only. For test code only; the
// test-support library of the tree will take it in.
//
// One thread at a time. The folder is private to the user (0700), as mkdtemp
// makes it; a test that needs others to reach it opens it up itself.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

class TempDir {
 public:
  // Under $TMPDIR, else /tmp; `prefix` starts the folder's name. Throws when
  // no folder can be made, which fails the test that asked for it.
  explicit TempDir(const std::string& prefix = "zl-test") {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = name.data();
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder without write or search permission stops the removal of what
    // it holds (for a user other than root).
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing "/".
  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
