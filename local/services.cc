#include "local/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "platform/os/host_address.h"
#include "platform/os/spawn.h"

namespace local {
namespace {

bool EndsWithExe(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0;
}

// Where ShellExecute would find `file`: as given when it holds a "/", else
// in the current directory, else on $PATH. Empty when it is nowhere. A
// relative path never starts with "-", so no runner takes it for an option.
std::string Locate(const std::string& file) {
  if (file.find('/') != std::string::npos) return file[0] == '-' ? "./" + file : file;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) return "./" + file;
  return platform::FindProgramInPath(file);
}

std::vector<std::string> WordsOfVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? platform::SplitShellWords(value) : std::vector<std::string>();
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "NAME=value" for each variable a graphical program needs to reach the
// user's display; elevation helpers start from a cleaned environment.
std::vector<std::string> DisplayVariables() {
  std::vector<std::string> out;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"}) {
    if (const char* v = std::getenv(name); v && *v) out.push_back(std::string(name) + "=" + v);
  }
  // A Wayland display is found through the runtime directory; pass that only
  // then, so the elevated copy leaves no files of its own there otherwise.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (wayland && *wayland && runtime && *runtime)
    out.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  const char* display = std::getenv("DISPLAY");
  const char* home = std::getenv("HOME");
  if (display && *display && !std::getenv("XAUTHORITY") && home) {
    std::string cookie = std::string(home) + "/.Xauthority";
    if (::access(cookie.c_str(), R_OK) == 0) out.push_back("XAUTHORITY=" + cookie);
  }
  return out;
}

}  // namespace

platform::Status StartApp(const std::string& file, const std::string& parameters) {
  std::string path = Locate(file);
  struct stat st;
  if (path.empty()) return platform::Status::Error(ENOENT, "no program " + file);
  if (path[0] != '/') {  // it starts in its own folder, so a relative name would miss it
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return platform::Status::FromErrno("getcwd");
    path = std::string(cwd) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
  }
  if (::stat(path.c_str(), &st) != 0) return platform::Status::FromErrno("stat " + path);
  std::vector<std::string> words = platform::SplitWindowsArguments(parameters);
  // A game finds its assets beside itself, as from the platform's shell,
  // whatever folder the launcher was started from; the launcher's own
  // switches are not the game's.
  platform::SpawnOptions options;
  options.working_dir = path.substr(0, path.rfind('/') + 1);
  options.drop_variable_prefixes = {"ZUMRA_"};
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
    return platform::SpawnDetached(Concat({path}, words), options);
  if (S_ISREG(st.st_mode) && EndsWithExe(path)) {
    std::vector<std::string> runner = WordsOfVariable(kExeRunnerVariable);
    if (runner.empty()) {
      std::string wine = platform::FindProgramInPath("wine");
      if (!wine.empty()) runner = {wine};
    }
    if (!runner.empty()) return platform::SpawnDetached(Concat(Concat(runner, {path}), words), options);
  }
  // A document: its handler gets no parameters, as with the platform's shell.
  return platform::OpenWithDefaultHandler(path);
}

platform::Status OpenUrl(const std::string& address) { return platform::OpenWithDefaultHandler(address); }

platform::Status RequestAdministrator(const std::string& executable) {
  std::vector<std::string> helper = WordsOfVariable(kElevationHelperVariable);
  if (helper.empty()) helper = {"pkexec"};
  std::vector<std::string> command = helper;
  std::vector<std::string> vars = DisplayVariables();
  if (!vars.empty()) {
    std::string env = platform::FindProgramInPath("env");
    command.push_back(env.empty() ? "/usr/bin/env" : env);
    command = Concat(command, vars);
  }
  command.push_back(executable);
  std::string name = executable.substr(executable.rfind('/') + 1);
  return platform::RunUntilProgramStarts(command, name);
}

platform::Status GetLocalIP(std::string* address) {
  platform::StatusOr<std::string> found = platform::LocalIPv4();
  *address = found.value_or("127.0.0.1");
  return found.status();
}

}  // namespace local
