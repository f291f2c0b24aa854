// The page's two settings files, section "Game": the launcher settings file
// beside the executable and the client settings file in the client data
// directory. Main thread; every call finds the files anew.
#pragma once

#include <functional>
#include <string>

#include "local/paths.h"

namespace local {

constexpr char kSettingsSection[] = "Game";
// Reads come back through a buffer of this many characters.
constexpr size_t kSettingsBufferSize = 260;

class PageSettings {
 public:
  // Where the files are. Empty functions ask the system (GetLauncherDir,
  // GetLocalAppDataDir); `show_box` shows "create dir failed: %s".
  struct Places {
    std::function<std::string()> launcher_dir;
    std::function<std::string()> app_data_dir;
    ShowBox show_box;
  };

  explicit PageSettings(Places places);

  std::string LauncherDir() const;
  // The client data directory with its trailing "/", made when missing.
  std::string GetClientDirPath() const;

  // Client settings file.
  std::string ReadConfig(const std::string& key, const std::string& def) const;
  void WriteConfig(const std::string& key, const std::string& value) const;
  // Launcher settings file.
  std::string ReadLauncherConfig(const std::string& key, const std::string& def) const;
  void WriteLauncherConfig(const std::string& key, const std::string& value) const;

  // Whether the launcher can write its own settings file: writes key "Time"
  // (the low 32 bits of the time in seconds) and reads it back.
  bool IsAdmin() const;

 private:
  std::string ClientFile() const;
  std::string LauncherFile() const;
  Places places_;
};

}  // namespace local
