#include "app/launcher_log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "local/log_file.h"
#include "platform/os/display_name.h"
#include "platform/os/files.h"

namespace {

// Control characters would let a page's text rewrite a terminal or forge
// lines: they are shown escaped, and a message's own line breaks go on
// indented lines of the same entry.
std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\n    ";
    } else if (c == '\t' || c >= 0x20) {
      out += char(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

LauncherLog::LauncherLog(const std::string& dir, Options options) : options_(options) {
  if (!dir.empty()) file_ = std::make_unique<local::LogFile>(dir, "launcher.log", kFileBytes, kFilesKept);
}

LauncherLog::~LauncherLog() = default;

void LauncherLog::Console(std::string_view text) { Write("", text, options_.console_to_stderr); }
void LauncherLog::Warning(std::string_view text) { Write("warning: ", text, options_.warnings_to_stderr); }

void LauncherLog::Fatal(std::string_view text) {
  std::string clean = Clean(text);
  std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), clean.c_str());
  Write("error: ", text, false);
}

void LauncherLog::Write(const char* kind, std::string_view text, bool to_stderr) {
  std::string clean = Clean(text);
  if (to_stderr) std::fprintf(stderr, "%s: %s%s\n", platform::ExecutableName().c_str(), kind, clean.c_str());
  if (!file_) return;
  std::string prefix = Now() + " [" + std::to_string(getpid()) + "] ";
  if (!started_) {
    started_ = true;
    file_->Append(prefix + platform::DisplayName() + " started");
  }
  file_->Append(prefix + kind + clean);
}
