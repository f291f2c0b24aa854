// The page's two settings files, section "Game": the launcher settings file
// beside the executable and the client settings file in the client data
// directory. Main thread; every call finds the files anew.
//
// Writes wait in the object until Flush (a page's script run writes many
// keys; each file is then locked, read and replaced once for all of them):
// a write that would fail fails at once; reads and IsAdmin flush first, so
// they see every write before them. The owner flushes when the page's run
// has ended, before anything outside may read the files (a program it
// starts), and at the end.
//
// Where this user may not write the launcher settings file (an installed
// package under /usr), the user's own launcher file in the client data
// directory stands in for it: writes go there, and reads look there first,
// then in the launcher's file, which may hold the package's defaults.
// IsAdmin still tells whether the launcher's own file can be written.
//
// Each call gives the status of the platform calls it made: ok, or the last
// of them that failed. Values the page reads come through an out-parameter
// and are set also after a failure (to the default, where nothing was read).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "local/paths.h"
#include "platform/status.h"

namespace local {

constexpr char kSettingsSection[] = "Game";
// The user's own launcher settings, in the client data directory, beside the
// client settings file ("config.ini").
constexpr char kUserLauncherSettingsName[] = "launcher.ini";
// Reads come back through a buffer of this many characters.
constexpr size_t kSettingsBufferSize = 260;

class PageSettings {
 public:
  // Where the files are. Empty functions ask the system (GetLauncherDir,
  // GetLocalAppDataDir); `show_box` shows "create dir failed: %s".
  struct Places {
    std::function<platform::StatusOr<std::string>()> launcher_dir;
    std::function<std::string()> app_data_dir;
    ShowBox show_box;
  };

  explicit PageSettings(Places places);
  // Writes what still waits.
  ~PageSettings();
  PageSettings(const PageSettings&) = delete;
  PageSettings& operator=(const PageSettings&) = delete;

  platform::StatusOr<std::string> LauncherDir() const;
  // The client data directory with its trailing "/", made when missing.
  platform::Status GetClientDirPath(std::string* path) const;

  // Client settings file.
  platform::Status ReadConfig(const std::string& key, const std::string& def, std::string* value);
  platform::Status WriteConfig(const std::string& key, const std::string& value);
  // Launcher settings file, or the user's own in its place.
  platform::Status ReadLauncherConfig(const std::string& key, const std::string& def, std::string* value);
  platform::Status WriteLauncherConfig(const std::string& key, const std::string& value);
  // Writes what waits; the status of the last write that failed (what it
  // held is dropped: it could not be stored).
  platform::Status Flush();
  bool HasPending() const { return !pending_.empty(); }

  // Whether the launcher can write its own settings file: writes key "Time"
  // (the low 32 bits of the time in seconds) into it and reads it back, never
  // the user's own file.
  platform::Status IsAdmin(bool* admin);

  // Removes what writes of the two files left behind in launchers that
  // ended in the middle of one (their temporary files). Makes nothing.
  void RemoveStaleTemporaries() const;

 private:
  struct Pending {
    std::string file, key, value;
  };
  platform::Status Write(const std::string& file, const std::string& key, const std::string& value);
  platform::Status ClientFile(std::string* path) const;
  platform::Status ReadLauncherFile(const std::string& key, const std::string& def, std::string* value) const;
  platform::StatusOr<std::string> LauncherFile() const;
  Places places_;
  std::vector<Pending> pending_;
};

}  // namespace local
