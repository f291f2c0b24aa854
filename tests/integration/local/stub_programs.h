// Stub programs that record how they were started, and the small file and
// wait helpers of the tests that start them. Test code only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace stubs {

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Write(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits for a condition, never for a fixed time.
template <typename F>
bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A script that records how it was started into `out`: its parent, its
// directory, its words and the targets of its descriptors. The record
// appears whole, once the script has written it.
inline std::string Recorder(const std::string& out) {
  return "#!/bin/sh\n"
         "PATH=/usr/bin:/bin\n"
         "{\n"
         "  echo \"ppid=$PPID\"\n"
         "  echo \"cwd=$(pwd)\"\n"
         "  echo \"display=$DISPLAY\"\n"
         "  for a in \"$@\"; do echo \"arg=<$a>\"; done\n"
         "  env | sed -n 's/^\\(ZUMRA_[^=]*\\|WEBKIT_[^=]*\\)=.*/env=\\1/p'\n"
         "  for f in /proc/$$/fd/*; do echo \"fd=$(readlink \"$f\")\"; done\n"
         "} > '" + out + ".part'\n"
         "mv '" + out + ".part' '" + out + "'\n";
}

// The lines of `text` that start with `prefix`, without it.
inline std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// A handler may get a file as a path or as a file:// address.
inline std::string AsPath(std::string arg) {
  if (arg.rfind("<file://", 0) == 0) arg.erase(1, 7);
  return arg;
}

// Texts for OpenUrl that a careless helper would take for options, and the
// file in the current directory each names.
struct RelativeTarget {
  const char* text;
  const char* file;
};
constexpr RelativeTarget kOptionLikeTargets[] = {
    {"-x", "-x"}, {"--help", "--help"}, {"./-d", "-d"}, {"-n/../--version", "--version"}};

}  // namespace stubs
