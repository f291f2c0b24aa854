#include "local/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/last_error.h"
#include "zl_brand.h"

namespace local {
namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

void DropTrailingSlashes(std::string* s) {
  while (!s->empty() && s->back() == '/') s->pop_back();
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` and the folders above it, private to the user as the XDG base
// directory rules ask for the data home.
void MakePrivateTree(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakePrivateTree(path.substr(0, slash));
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

std::string GetLauncherDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    platform::SetLastErrorFromErrno();
    return std::string();
  }
  std::string exe(buf, size_t(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string GetLocalAppDataDir() {
  std::string dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dir = xdg;
  } else {
    dir = HomeDir();
    DropTrailingSlashes(&dir);
    if (dir.empty()) return dir;
    dir += "/.local/share";
  }
  DropTrailingSlashes(&dir);
  return dir;
}

bool EnsureDirectory(const std::string& path, const ShowBox& show_box) {
  if (IsDirectory(path)) return true;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  platform::SetLastErrorFromErrno();
  if (show_box) show_box("create dir failed: " + path);
  return false;
}

std::string ClientDataDir(const std::string& app_data) { return app_data + "/" ZL_BRAND_DATA_FOLDER "/"; }

std::string GetClientDataPath(const std::string& app_data, const std::string& name,
                              const ShowBox& show_box) {
  std::string dir = ClientDataDir(app_data);
  if (!IsDirectory(dir)) {
    MakePrivateTree(app_data);
    EnsureDirectory(dir, show_box);
  }
  return dir + name;
}

std::string LauncherSettingsFile(const std::string& launcher_dir) {
  return launcher_dir + "/config.ini";
}

}  // namespace local
