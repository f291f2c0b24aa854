// What the launcher has to say while it runs: the page's console, pages that
// fail to load, a launcher folder it cannot use as it is. Every line goes to
// the log file in the client data folder (launcher.log, a few files of
// bounded size kept); to stderr too where the options ask for it. The
// launcher is otherwise silent. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace local {
class LogFile;
}

class LauncherLog {
 public:
  struct Options {
    bool console_to_stderr = false;   // the page's console messages
    bool warnings_to_stderr = false;  // load errors and the launcher's warnings
  };
  static constexpr size_t kFileBytes = 1 << 20;
  static constexpr int kFilesKept = 3;

  // `dir`: the folder of the log files; empty for none.
  LauncherLog(const std::string& dir, Options options);
  ~LauncherLog();
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  // One message of the page's console, already labelled ("console.log: ...").
  void Console(std::string_view text);
  void Warning(std::string_view text);
  // The launcher cannot go on: always on stderr, with the display name.
  void Fatal(std::string_view text);

  // `text` as an entry shows it: controls (C0, DEL, C1) and bidirectional
  // overrides and isolates escaped ("\x1B", "\u202E"), line breaks indented.
  static std::string Escaped(std::string_view text);

 private:
  void Write(const char* kind, std::string_view text, bool to_stderr);

  Options options_;
  std::unique_ptr<local::LogFile> file_;
  bool started_ = false;  // the run's first line has been written
};
