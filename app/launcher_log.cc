#include "app/launcher_log.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "local/log_file.h"
#include "platform/os/display_name.h"

namespace {

// The length of the UTF-8 sequence at `p` (of `left` bytes) and its code
// point; 0 when the bytes are not one.
size_t DecodeUtf8(const unsigned char* p, size_t left, uint32_t* cp) {
  size_t n = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
  if (n == 0 || p[0] > 0xF4 || left < n) return 0;
  uint32_t c = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

bool IsHiddenControl(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) ||      // C1 controls (CSI, OSC, ...)
         (c >= 0x202A && c <= 0x202E) ||  // bidirectional embeddings and overrides
         (c >= 0x2066 && c <= 0x2069);    // bidirectional isolates
}

}  // namespace

// Control characters would let a page's text rewrite a terminal or forge
// lines, and bidirectional overrides would show a line other than it is:
// they are shown escaped (as are lone bytes 0x80-0x9F, C1 controls on an
// 8-bit terminal), and a message's own line breaks go on indented lines of
// the same entry.
std::string LauncherLog::Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    char esc[12];
    if (c == '\n') {
      out += "\n    ";
      ++i;
    } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += char(c);
      ++i;
    } else if (c < 0x80) {
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
      ++i;
    } else {
      uint32_t cp = 0;
      const size_t n = DecodeUtf8(p + i, size - i, &cp);
      if (n && IsHiddenControl(cp)) {
        std::snprintf(esc, sizeof esc, "\\u%04X", unsigned(cp));
        out += esc;
      } else if (n) {
        out.append(text.data() + i, n);
      } else if (c <= 0x9F) {
        std::snprintf(esc, sizeof esc, "\\x%02X", c);
        out += esc;
      } else {
        out += char(c);  // another encoding's byte: as it came
      }
      i += n ? n : 1;
    }
  }
  return out;
}

namespace {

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
  std::string clean = Escaped(text);
  std::fprintf(stderr, "%s: %s\n", platform::DisplayName().c_str(), clean.c_str());
  Write("error: ", text, false);
}

void LauncherLog::Write(const char* kind, std::string_view text, bool to_stderr) {
  std::string clean = Escaped(text);
  if (to_stderr) std::fprintf(stderr, "%s: %s%s\n", platform::ExecutableName().c_str(), kind, clean.c_str());
  if (!file_) return;
  std::string prefix = Now() + " [" + std::to_string(getpid()) + "] ";
  if (!started_) {
    started_ = true;
    file_->Append(prefix + platform::DisplayName() + " started");
  }
  file_->Append(prefix + kind + clean);
}
