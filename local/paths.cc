/*
 * Turns page-supplied paths into file system paths and finds the folders the launcher reads and
 * writes. GetClientDataPath does not look up the data home itself: the caller passes it in,
 * normally from GetLocalAppDataDir. It then names the folder through ClientDataDir and creates it
 * on demand through EnsureDirectory.
 */
#include "local/paths.h"

#include "platform/os/text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/os/files.h"
#include "zl_brand.h"

namespace local {

std::string PagePath(const std::string& utf8) {
  std::string path = utf8;  // in UTF-8 a backslash byte is always the character
  for (char& c : path)
    if (c == '\\') c = '/';
  // The conversion comes last because in charsets such as GBK the byte 0x5C can be the second half
  // of a character, which the loop would corrupt.
  return platform::Utf8ToLocale(path);
}

namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null. pw_dir points into
  // `buf`, so it is copied out on return.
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

}  // namespace

platform::StatusOr<std::string> GetLauncherDir() {
  platform::StatusOr<std::string> found = platform::ExecutablePath();
  if (!found.ok()) return found.status();
  const std::string& exe = *found;
  size_t slash = exe.rfind('/');
  // "/opt/app/launcher" gives "/opt/app"; "/launcher" gives "".
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string GetLocalAppDataDir() {
  std::string dir;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    dir = xdg;
  } else {
    dir = HomeDir();
    DropTrailingSlashes(&dir);
    // Going on with an empty home would name "/.local/share" at the file system root.
    if (dir.empty()) return dir;
    dir += "/.local/share";
  }
  DropTrailingSlashes(&dir);
  return dir;
}

platform::Status EnsureDirectory(const std::string& path, const ShowBox& show_box) {
  if (IsDirectory(path)) return platform::Status::Ok();
  if (::mkdir(path.c_str(), 0777) == 0) return platform::Status::Ok();
  // Taken before the box is shown, since showing it may overwrite errno.
  platform::Status failed = platform::Status::FromErrno("mkdir " + path);
  if (show_box) show_box("create dir failed: " + path);
  return failed;
}

std::string ClientDataDir(const std::string& app_data) { return app_data + "/" ZL_BRAND_DATA_FOLDER "/"; }

platform::Status GetClientDataPath(const std::string& app_data, const std::string& name,
                                   const ShowBox& show_box, std::string* path) {
  std::string dir = ClientDataDir(app_data);
  *path = dir + name;
  // Once the folder exists, a call costs one stat and creates nothing.
  if (IsDirectory(dir)) return platform::Status::Ok();
  // Private to the user, as the XDG base directory rules ask for the data
  // home. Should it fail, making the directory below fails with the reason.
  if (!app_data.empty() && !IsDirectory(app_data))
    platform::MakeDirectories(app_data, 0700).IgnoreError();
  return EnsureDirectory(dir, show_box);
}

std::string LauncherSettingsFile(const std::string& launcher_dir) {
  return launcher_dir + "/config.ini";
}

}  // namespace local
