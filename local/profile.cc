#include "local/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "platform/files.h"

namespace local {
namespace {

bool IsBlank(char c) {
  // Ctrl-Z ends old DOS files and counts as white space there.
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One character of the locale's character set; a byte that starts no valid
// character stands for itself, apart from every real character.
size_t NextChar(std::string_view s, size_t i, wint_t* out) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::mbstate_t state{};
  wchar_t wc = 0;
  size_t n = std::mbrtowc(&wc, s.data() + i, s.size() - i, &state);
  if (n == 0 || n > s.size() - i) {  // invalid, incomplete or a zero
    *out = 0x110000u + c;
    return 1;
  }
  *out = static_cast<wint_t>(wc);
  return n;
}

// Names match without regard to case, in the locale's character set.
bool SameName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    wint_t ca, cb;
    i += NextChar(a, i, &ca);
    j += NextChar(b, j, &cb);
    if (ca != cb && std::towupper(ca) != std::towupper(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

// A line of the file: [begin, end) is its text, `next` the start of the next
// line (after its CRLF, LF or CR).
struct Line {
  size_t begin, end, next;
};

// The parts of a file that a read or a write of one key needs.
struct Layout {
  bool has_section = false;
  Line section_line{};             // the first matching section's header
  std::optional<Line> last_key;    // its last key line
  std::optional<Line> key_line;    // its first line of the key
  size_t key_equals = 0;           // position of that line's "="
  std::string_view eol = "\r\n";   // the file's line end
};

Layout Scan(std::string_view text, std::string_view section, std::string_view key) {
  Layout out;
  bool eol_known = false;
  size_t pos = 0;
  // A UTF-8 byte-order mark belongs to no line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  enum { kBefore, kInside, kAfter } where = kBefore;
  key = Trim(key);
  while (pos < text.size()) {
    Line line{pos, pos, pos};
    size_t e = text.find_first_of("\r\n", pos);
    if (e == std::string_view::npos) {
      line.end = line.next = text.size();
    } else {
      line.end = e;
      line.next = e + 1;
      if (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') line.next = e + 2;
      if (!eol_known) {
        out.eol = text.substr(e, line.next - e);
        eol_known = true;
      }
    }
    pos = line.next;

    std::string_view body = Trim(text.substr(line.begin, line.end - line.begin));
    if (body.empty() || body.front() == ';') continue;
    if (body.front() == '[') {
      size_t close = body.rfind(']');
      if (close == 0 || close == std::string_view::npos) continue;  // not a header
      if (where == kInside) where = kAfter;
      if (where == kBefore && SameName(Trim(body.substr(1, close - 1)), section)) {
        where = kInside;
        out.has_section = true;
        out.section_line = line;
      }
      continue;
    }
    if (where != kInside) continue;
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) continue;  // not a key
    out.last_key = line;
    if (!out.key_line && SameName(Trim(body.substr(0, eq)), key)) {
      out.key_line = line;
      out.key_equals = size_t(body.data() - text.data()) + eq;
    }
  }
  return out;
}

std::string_view RawValue(std::string_view text, const Layout& l) {
  return Trim(text.substr(l.key_equals + 1, l.key_line->end - l.key_equals - 1));
}

std::string DropQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The longest start of `s` of at most `max` bytes that ends on a character.
std::string_view CutToFit(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t i = 0;
  while (i < s.size()) {
    wint_t c;
    size_t n = NextChar(s, i, &c);
    if (i + n > max) break;
    i += n;
  }
  return s.substr(0, i);
}

platform::Status ReadWhole(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Status::FromErrno("open " + path);
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform::Status failed = platform::Status::FromErrno("read " + path);
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  ::close(fd);
  return platform::Status::Ok();
}

// Rewrites the file in place from the first changed byte: for a file that may
// be written in a folder that may not.
platform::Status RewriteInPlace(const std::string& path, const std::string& old_text,
                                const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return platform::Status::FromErrno("open " + path);
  size_t same = 0;
  while (same < old_text.size() && same < text.size() && old_text[same] == text[same]) ++same;
  platform::Status done = platform::WriteAllAt(fd, text.data() + same, text.size() - same, off_t(same));
  if (done.ok() && ::ftruncate(fd, off_t(text.size())) != 0) done = platform::Status::FromErrno("ftruncate " + path);
  if (done.ok() && ::fsync(fd) != 0) done = platform::Status::FromErrno("fsync " + path);
  ::close(fd);
  return done;
}

// Puts `text` in place of the file at `path` (which exists when `exists`)
// so that readers see either the old or the new content.
platform::Status ReplaceFile(const std::string& path, bool exists, const std::string& old_text,
                             const std::string& text) {
  platform::FileReplacement file(path);
  int code = file.status().code();
  if (exists && (code == EACCES || code == EPERM)) return RewriteInPlace(path, old_text, text);
  if (platform::Status written = file.Write(text.data(), text.size()); !written.ok()) return written;
  return file.Commit(/*durable=*/true);
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
  Layout l = Scan(text, section, key);
  if (!l.key_line) return std::nullopt;
  return DropQuotes(RawValue(text, l));
}

bool IsStorable(std::string_view key, std::string_view value) {
  std::string_view k = Trim(key);
  if (k.empty() || k.front() == '[' || k.front() == ';') return false;
  if (key.find_first_of(std::string_view("=\r\n\0", 4)) != std::string_view::npos) return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<std::string> SetProfileValue(std::string_view text, std::string_view section,
                                           std::string_view key, std::string_view value) {
  if (!IsStorable(key, value)) return std::nullopt;
  Layout l = Scan(text, section, key);
  std::string out;
  if (l.key_line) {
    size_t from = l.key_equals + 1, to = l.key_line->end;
    out.reserve(text.size() + value.size());
    out.append(text.substr(0, from)).append(value).append(text.substr(to));
    return out;
  }
  std::string entry = std::string(Trim(key)) + "=" + std::string(value);
  if (l.has_section) {
    const Line& after = l.last_key ? *l.last_key : l.section_line;
    out.append(text.substr(0, after.next));
    if (after.next == after.end)  // the last line, without a line end
      out.append(l.eol).append(entry);
    else
      out.append(entry).append(l.eol);
    out.append(text.substr(after.next));
    return out;
  }
  out.assign(text);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append(l.eol);
  out.append("[").append(section).append("]").append(l.eol);
  out.append(entry).append(l.eol);
  return out;
}

platform::Status ReadProfileString(const std::string& file, std::string_view section,
                                   std::string_view key, std::string_view def, std::string* value,
                                   size_t buffer_size) {
  value->clear();
  if (buffer_size == 0) return platform::Status::Ok();
  std::string text;
  std::optional<std::string> found;
  platform::Status read = ReadWhole(file, &text);
  if (read.ok()) found = FindProfileValue(text, section, key);
  if (found) {
    *value = std::move(*found);
  } else {
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    value->assign(def);
  }
  value->resize(std::min(value->find('\0'), value->size()));
  value->resize(CutToFit(*value, buffer_size - 1).size());
  return read;
}

platform::Status WriteProfileString(const std::string& file, std::string_view section,
                                    std::string_view key, std::string_view value) {
  if (!IsStorable(key, value)) return platform::Status::Error(EINVAL, "a key or value that cannot be stored");
  // Through a link, the file it names is the one to replace.
  std::string path = file;
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(file.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  std::string text;
  platform::Status read = ReadWhole(path, &text);
  const bool exists = read.ok();
  if (!exists && read.code() != ENOENT) return read;
  // A file its owner made read-only stays as it is.
  if (exists && ::access(path.c_str(), W_OK) != 0) return platform::Status::FromErrno("write " + path);
  std::optional<std::string> updated = SetProfileValue(text, section, key, value);
  return ReplaceFile(path, exists, text, *updated);
}

}  // namespace local
