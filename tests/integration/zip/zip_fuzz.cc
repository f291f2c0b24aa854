// Fuzz target: arbitrary bytes are written as an archive and extracted into a
// temporary destination. Whatever the bytes, nothing may be created outside
// the destination: while an extraction runs, every open for writing, every
// mkdir, rename, link and unlink of this process is checked against it (the calls
// are interposed here, also their forms relative to a folder descriptor),
// and afterwards the temporary tree is walked for strays and links.
//
// Built with libFuzzer and AddressSanitizer by fuzz.sh; zip_fuzz_replay.cc
// runs the same target over given files in the ordinary build.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/zip_extractor.h"

namespace {

std::string g_root, g_dest;
bool g_armed = false;

[[noreturn]] void Escape(const char* what, const std::string& path) {
  fprintf(stderr, "zip_fuzz: %s outside the destination: %s\n", what, path.c_str());
  abort();
}

// The folder a descriptor stands for, as the kernel names it.
std::string FolderOf(int dirfd) {
  char buf[4096];
  if (dirfd == AT_FDCWD) return getcwd(buf, sizeof buf) ? buf : "";
  std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : "/unknown-descriptor";
}

// Lexical resolution is exact here: the tree holds no links (checked below).
std::string Normalize(int dirfd, const char* path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') full = FolderOf(dirfd) + "/" + full;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= full.size(); ++i) {
    if (i < full.size() && full[i] != '/') continue;
    std::string part = full.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool Inside(const std::string& n) { return n == g_dest || n.compare(0, g_dest.size() + 1, g_dest + "/") == 0; }
// The levels that lead to the destination, made on the way to it.
bool Ancestor(const std::string& n) { return n == "/" || g_dest.compare(0, n.size() + 1, n + "/") == 0; }

void Check(const char* what, int dirfd, const char* path, bool may_be_ancestor) {
  if (!g_armed || !path) return;
  std::string n = Normalize(dirfd, path);
  if (!Inside(n) && !(may_be_ancestor && Ancestor(n))) Escape(what, n);
}

int RawOpen(int dirfd, const char* path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) Check("open for writing", dirfd, path, false);
  return int(syscall(SYS_openat, dirfd, path, flags, mode));
}

mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
}

void Walk(const std::string& dir, const std::string& rel) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name, r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) Escape("a link", path);
    bool inside = r == "out" || r == "out/dest" || r.compare(0, 9, "out/dest/") == 0 || r == "a.zip";
    if (!inside) Escape("a stray", path);
    if (S_ISDIR(st.st_mode)) Walk(path, r);
  }
  closedir(d);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void Setup() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/zip_fuzz.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  g_dest = g_root + "/out/dest";
  mkdir((g_root + "/out").c_str(), 0700);
  atexit([] { RemoveTree(g_root); });
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
  Check("mkdir", AT_FDCWD, path, true);
  return int(syscall(SYS_mkdir, path, mode));
}

extern "C" int mkdirat(int dirfd, const char* path, mode_t mode) {
  Check("mkdir", dirfd, path, true);
  return int(syscall(SYS_mkdirat, dirfd, path, mode));
}

extern "C" int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return RawOpen(AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return RawOpen(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return RawOpen(dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return RawOpen(dirfd, path, flags, mode);
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  Check("rename from", olddirfd, oldpath, false);
  Check("rename to", newdirfd, newpath, false);
  return int(syscall(SYS_renameat, olddirfd, oldpath, newdirfd, newpath));
}

// A file without a name is given one by a link (its source is the file itself).
extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  Check("link to", newdirfd, newpath, false);
  return int(syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
  Check("unlink", dirfd, path, false);
  return int(syscall(SYS_unlinkat, dirfd, path, flags));
}

// For the replay driver's check of the guard itself: the temporary root,
// and `fn` run armed, as an extraction is.
std::string ZipFuzzRoot() {
  Setup();
  return g_root;
}
void ZipFuzzArmed(void (*fn)()) {
  Setup();
  g_armed = true;
  fn();
  g_armed = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  std::string zip = g_root + "/a.zip";
  if (FILE* f = fopen(zip.c_str(), "wbe")) {
    fwrite(data, 1, size, f);
    fclose(f);
  } else {
    abort();
  }
  // Every other input also makes its destination on the way.
  if (size % 2 == 0) mkdir(g_dest.c_str(), 0700);
  g_armed = true;
  UnZipArchive(zip, g_dest).IgnoreError();  // any outcome will do; strays will not
  g_armed = false;
  Walk(g_root, "");
  RemoveTree(g_dest);
  unlink(zip.c_str());
  return 0;
}
