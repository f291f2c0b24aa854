#include "local/settings.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "local/profile.h"

namespace local {

PageSettings::PageSettings(Places places) : places_(std::move(places)) {
  if (!places_.launcher_dir) places_.launcher_dir = GetLauncherDir;
  if (!places_.app_data_dir) places_.app_data_dir = GetLocalAppDataDir;
}

std::string PageSettings::LauncherDir() const { return places_.launcher_dir(); }

std::string PageSettings::GetClientDirPath() const {
  return GetClientDataPath(places_.app_data_dir(), "", places_.show_box);
}

std::string PageSettings::ClientFile() const {
  return GetClientDataPath(places_.app_data_dir(), "config.ini", places_.show_box);
}

std::string PageSettings::LauncherFile() const {
  return LauncherSettingsFile(places_.launcher_dir());
}

std::string PageSettings::ReadConfig(const std::string& key, const std::string& def) const {
  return ReadProfileString(ClientFile(), kSettingsSection, key, def, kSettingsBufferSize);
}

void PageSettings::WriteConfig(const std::string& key, const std::string& value) const {
  WriteProfileString(ClientFile(), kSettingsSection, key, value);
}

std::string PageSettings::ReadLauncherConfig(const std::string& key,
                                             const std::string& def) const {
  return ReadProfileString(LauncherFile(), kSettingsSection, key, def, kSettingsBufferSize);
}

void PageSettings::WriteLauncherConfig(const std::string& key, const std::string& value) const {
  WriteProfileString(LauncherFile(), kSettingsSection, key, value);
}

bool PageSettings::IsAdmin() const {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%" PRIu32, static_cast<uint32_t>(std::time(nullptr)));
  WriteLauncherConfig("Time", stamp);
  return ReadLauncherConfig("Time", "0") == stamp;
}

}  // namespace local
