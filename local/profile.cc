#include "local/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "local/paths.h"
#include "platform/os/end_signal.h"
#include "platform/os/files.h"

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

// Names match without regard to case, in the locale's character set. Called
// for every key line of the section, so the common cases (the same bytes, or
// two ASCII bytes that are no case pair) take no call into the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      // Only letters of one case pair differ in bit 0x20 alone.
      if (x != y && ((x | 0x20) != (y | 0x20) || std::towupper(x) != std::towupper(y))) return false;
      ++i, ++j;
      continue;
    }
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
  std::optional<Line> last_key;    // its last key line (for a write of a new key)
  std::optional<Line> key_line;    // its first line of the key
  size_t key_equals = 0;           // position of that line's "="
  std::string_view eol = "\r\n";   // the file's line end
};

// The end of the line that starts at `i`: the first CR or LF from there, or
// `n`. Eight bytes at a time: a file may hold megabytes of lines to pass over.
size_t LineEnd(const char* p, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t lf = w ^ (kOnes * '\n'), cr = w ^ (kOnes * '\r');
    // The high bit of each byte that is zero in lf or cr; the lowest one is
    // exact (a false one can only follow a true one).
    uint64_t hits = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
    if (hits) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return i + size_t(__builtin_ctzll(hits)) / 8;
#else
      break;
#endif
    }
  }
  while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
}

// One pass over the lines up to the end of the first matching section, or to
// its first line of the key: nothing after that changes a read or a write.
// Only a write asks for the section's last key line.
Layout Scan(std::string_view text, std::string_view section, std::string_view key, bool want_last_key) {
  Layout out;
  bool eol_known = false;
  const char* p = text.data();
  const size_t n = text.size();
  size_t pos = 0;
  // A UTF-8 byte-order mark belongs to no line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  bool inside = false;
  key = Trim(key);
  // A line whose first byte and the key's are ASCII and no case pair names
  // another key (the test SameName makes first).
  const bool filter = !want_last_key && !key.empty() && static_cast<unsigned char>(key[0]) < 0x80;
  const unsigned char first = filter ? static_cast<unsigned char>(key[0]) | 0x20 : 0;
  while (pos < n) {
    Line line{pos, LineEnd(p, pos, n), n};
    if (line.end < n) {
      line.next = line.end + 1;
      if (p[line.end] == '\r' && line.next < n && p[line.next] == '\n') ++line.next;
      if (!eol_known) {
        out.eol = text.substr(line.end, line.next - line.end);
        eol_known = true;
      }
    }
    pos = line.next;

    size_t b = line.begin;
    while (b < line.end && IsBlank(p[b])) ++b;
    if (b == line.end || p[b] == ';') continue;
    if (p[b] == '[') {
      size_t e = line.end;
      while (e > b && IsBlank(p[e - 1])) --e;
      const void* close = memrchr(p + b, ']', e - b);
      if (!close) continue;  // not a header
      if (inside) break;     // the section ended
      size_t c = size_t(static_cast<const char*>(close) - p);
      if (SameName(Trim(text.substr(b + 1, c - b - 1)), section)) {
        inside = true;
        out.has_section = true;
        out.section_line = line;
      }
      continue;
    }
    if (!inside) continue;
    const unsigned char c = static_cast<unsigned char>(p[b]);
    if (filter && c < 0x80 && (c | 0x20) != first) continue;
    size_t equals = b;  // keys are short: a loop beats a call of memchr
    while (equals < line.end && p[equals] != '=') ++equals;
    if (equals == line.end) continue;  // not a key
    out.last_key = line;
    if (SameName(Trim(text.substr(b, equals - b)), key)) {
      out.key_line = line;
      out.key_equals = equals;
      break;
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

// A file's bytes, read in one go into a buffer of the file's size (plus one,
// to see the end without a second round when the file did not grow).
class FileText {
 public:
  std::string_view view() const { return std::string_view(data_.get(), size_); }

  platform::Status Load(int fd, const std::string& path) {
    struct stat st;
    size_t capacity = 4096;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) capacity = size_t(st.st_size) + 1;
    data_.reset(new char[capacity]);  // left uninitialised: read() fills it
    size_ = 0;
    for (;;) {
      if (size_ == capacity) {  // it grew since fstat
        std::unique_ptr<char[]> more(new char[capacity * 2]);
        std::memcpy(more.get(), data_.get(), size_);
        data_ = std::move(more);
        capacity *= 2;
      }
      ssize_t n = ::read(fd, data_.get() + size_, capacity - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return platform::Status::FromErrno("read " + path);
      if (n == 0) return platform::Status::Ok();
      size_ += size_t(n);
    }
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

platform::Status ReadWhole(const std::string& path, FileText* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Status::FromErrno("open " + path);
  platform::Status read = out->Load(fd, path);
  ::close(fd);
  return read;
}

std::function<void(const std::string&)>& LockNotice() {
  static auto* notice = new std::function<void(const std::string&)>;
  return *notice;
}

// Told once per process and kind: a log that repeats it every write says no more.
void NoticeOnce(std::atomic<bool>& told, const std::string& text) {
  if (!told.exchange(true) && LockNotice()) LockNotice()(text);
}
std::atomic<bool> g_told_timeout{false}, g_told_no_locks{false};

constexpr auto kLockWait = std::chrono::seconds(2);

// Where this user's lock for `path` lives: beside it as ".NAME.lock" when the
// user owns the folder, else in the user's own data folder, named after the
// path. Never a file another user can open: whoever may read the installed
// settings could otherwise hold everyone's writes.
std::string LockPathFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid()) return folder + "/." + name + ".lock";
  const std::string app_data = GetLocalAppDataDir();
  if (app_data.empty()) return std::string();
  const std::string data = ClientDataDir(app_data);
  platform::MakeDirectories(data, 0700).IgnoreError();  // there already, mostly
  uint64_t hash = 1469598103934665603ull;  // FNV-1a of the whole path
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return data + "/." + name.substr(0, 100) + "." + hex + ".lock";
}

// The one writer of a file at a time, across this user's processes: an
// exclusive flock on a lock file of the user's own (see LockPathFor), held
// from the read to the rename of the new content. Readers take no lock: they
// see the old file or the new one. The wait is bounded: past it, or where the
// file system has no locks, the write goes on unserialised (and the log says
// so once); a signal that ends the launcher ends the wait.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) : lock_path_(LockPathFor(path)) {}
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  platform::Status Acquire() {
    if (lock_path_.empty()) return platform::Status::Ok();
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      // Not a lock of ours (or none can be made): go on without one.
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      NoticeOnce(g_told_no_locks, "settings writes go on without a lock: " + lock_path_ + " cannot be used");
      return platform::Status::Ok();
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return platform::Status::Ok();
    if (errno != EWOULDBLOCK && errno != EINTR) return NoLocks();
    // The waiting flock runs on a thread of its own, so that this one can
    // stop waiting; the kernel wakes waiters as a holder lets go, which a
    // polling waiter would miss against a busy writer. The thread's own
    // descriptor shares the lock: it goes with the last of the two.
    auto wait = std::make_shared<Wait>();
    const int theirs = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (theirs < 0) return NoLocks();
    try {
      std::thread([wait, theirs] {
        int rc;
        while ((rc = ::flock(theirs, LOCK_EX)) != 0 && errno == EINTR) {
        }
        const int error = rc == 0 ? 0 : errno;
        ::close(theirs);  // the lock stays with the waiter's descriptor, or goes if it gave up
        std::lock_guard<std::mutex> lock(wait->mu);
        wait->done = true;
        wait->error = error;
        wait->cv.notify_all();
      }).detach();
    } catch (const std::exception&) {
      ::close(theirs);
      return NoLocks();
    }
    const auto end = std::chrono::steady_clock::now() + kLockWait;
    std::unique_lock<std::mutex> lock(wait->mu);
    for (;;) {
      // A signal that ends the launcher is looked for every few milliseconds.
      wait->cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return wait->done; });
      if (wait->done) {
        if (wait->error) return NoLocks();
        return platform::Status::Ok();
      }
      if (platform::EndSignalArrived()) return GiveUp(platform::Status::Error(ECANCELED, "the launcher is ending"));
      if (std::chrono::steady_clock::now() >= end) {
        NoticeOnce(g_told_timeout, "a settings write went on without waiting longer for another writer (" +
                                       lock_path_ + " held for more than 2 s)");
        return GiveUp(platform::Status::Ok());
      }
    }
  }

 private:
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int error = 0;
  };

  platform::Status NoLocks() {
    NoticeOnce(g_told_no_locks, "settings writes go on without a lock: flock " + lock_path_ + ": " +
                                    std::strerror(errno));
    return platform::Status::Ok();
  }
  // Stops waiting: the waiting thread's lock, when it comes, goes at once.
  platform::Status GiveUp(platform::Status status) {
    ::close(fd_);
    fd_ = -1;
    return status;
  }

  std::string lock_path_;
  int fd_ = -1;
};

// Rewrites the file in place from the first changed byte: for a file that may
// be written in a folder that may not.
platform::Status RewriteInPlace(const std::string& path, std::string_view old_text, const std::string& text) {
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
platform::Status ReplaceFile(const std::string& path, bool exists, std::string_view old_text,
                             const std::string& text) {
  platform::FileReplacement file(path);
  int code = file.status().code();
  if (exists && (code == EACCES || code == EPERM)) return RewriteInPlace(path, old_text, text);
  if (platform::Status written = file.Write(text.data(), text.size()); !written.ok()) return written;
  return file.Commit(/*durable=*/true);
}

// The raw value of the key in `file`, or none; the status says why the file
// could not be read.
platform::Status Lookup(const std::string& file, std::string_view section, std::string_view key,
                        std::optional<std::string>* found) {
  FileText text;
  platform::Status read = ReadWhole(file, &text);
  if (read.ok()) *found = FindProfileValue(text.view(), section, key);
  return read;
}

// What a read gives: the value found or the default, cut as the buffer cuts.
void Fit(std::optional<std::string> found, std::string_view def, size_t buffer_size, std::string* value) {
  if (found) {
    *value = std::move(*found);
  } else {
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    value->assign(def);
  }
  value->resize(std::min(value->find('\0'), value->size()));
  value->resize(CutToFit(*value, buffer_size - 1).size());
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
  Layout l = Scan(text, section, key, /*want_last_key=*/false);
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
  Layout l = Scan(text, section, key, /*want_last_key=*/true);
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
  std::optional<std::string> found;
  platform::Status read = Lookup(file, section, key, &found);
  Fit(std::move(found), def, buffer_size, value);
  return read;
}

platform::Status ReadProfileStringFrom(const std::vector<std::string>& files, std::string_view section,
                                       std::string_view key, std::string_view def, std::string* value,
                                       size_t buffer_size) {
  value->clear();
  if (buffer_size == 0) return platform::Status::Ok();
  std::optional<std::string> found;
  platform::Status status;
  for (size_t i = 0; i < files.size() && !found; ++i) {
    platform::Status read = Lookup(files[i], section, key, &found);
    if (found) {
      status = read;
    } else if (!read.ok() && (read.code() != ENOENT || i + 1 == files.size())) {
      status = read;  // the later failure counts
    }
  }
  Fit(std::move(found), def, buffer_size, value);
  return status;
}

bool CanWriteProfile(const std::string& file) {
  if (::access(file.c_str(), W_OK) == 0) return true;
  if (errno != ENOENT) return false;
  size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

platform::Status WriteProfileString(const std::string& file, std::string_view section,
                                    std::string_view key, std::string_view value) {
  return WriteProfileStrings(file, section, {{std::string(key), std::string(value)}});
}

platform::Status WriteProfileStrings(const std::string& file, std::string_view section,
                                     const ProfileEntries& entries) {
  for (const auto& [key, value] : entries)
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
  // A file this user may not write is never locked: the write fails as it is.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
    return platform::Status::FromErrno("write " + path);
  WriteLock lock(path);
  if (platform::Status locked = lock.Acquire(); !locked.ok()) return locked;
  FileText text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return platform::Status::FromErrno("open " + path);
  const bool exists = fd >= 0;
  if (exists) {
    platform::Status read = text.Load(fd, path);
    ::close(fd);
    if (!read.ok()) return read;
  }
  std::string updated(text.view());
  for (const auto& [key, value] : entries) updated = *SetProfileValue(updated, section, key, value);
  return ReplaceFile(path, exists, text.view(), updated);
}

void SetLockNotice(std::function<void(const std::string&)> notice) { LockNotice() = std::move(notice); }

}  // namespace local
