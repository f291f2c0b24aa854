// A log file that never grows past a bound. When a line would take the file
// past `max_bytes`, the file is renamed `<name>.1` (`.1` becomes `.2`, and so
// on) and a new one begins; of `keep` files in all, the oldest goes. So the
// files together hold at most keep * max_bytes. The folder (and the folders
// above it, private to the user) is made at the first line, not before: a
// run with nothing to say leaves nothing behind.
// One object per file; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace local {

class LogFile {
 public:
  // `dir`: the folder, with or without a trailing "/"; empty for no file
  // (every Append then fails). `keep` is at least 1.
  LogFile(std::string dir, std::string name, size_t max_bytes, int keep);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `line` and a newline, in one write. A line longer than the bound
  // is cut to fit. False when the file cannot be written; later lines try
  // again.
  bool Append(std::string_view line);

  // `dir` + `name`; for `generation` n > 0, + "." + n.
  std::string PathOf(int generation) const;

 private:
  bool Open();
  void Rotate();

  std::string dir_;
  std::string name_;
  size_t max_bytes_;
  int keep_;
  int fd_ = -1;
  size_t size_ = 0;  // bytes in the open file
};

}  // namespace local
