#include "local/settings.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "local/profile.h"
#include "platform/os/files.h"

namespace local {
namespace {

// The status of two steps in a row: the later failure counts.
platform::Status Last(const platform::Status& first, const platform::Status& second) {
  return second.ok() ? first : second;
}

}  // namespace

PageSettings::PageSettings(Places places) : places_(std::move(places)) {
  if (!places_.launcher_dir) places_.launcher_dir = GetLauncherDir;
  if (!places_.app_data_dir) places_.app_data_dir = GetLocalAppDataDir;
}

PageSettings::~PageSettings() { Flush().IgnoreError(); }

platform::StatusOr<std::string> PageSettings::LauncherDir() const { return places_.launcher_dir(); }

platform::Status PageSettings::GetClientDirPath(std::string* path) const {
  return GetClientDataPath(places_.app_data_dir(), "", places_.show_box, path);
}

platform::Status PageSettings::ClientFile(std::string* path) const {
  return GetClientDataPath(places_.app_data_dir(), "config.ini", places_.show_box, path);
}

platform::StatusOr<std::string> PageSettings::LauncherFile() const {
  platform::StatusOr<std::string> dir = places_.launcher_dir();
  if (!dir.ok()) return dir.status();
  return LauncherSettingsFile(*dir);
}

platform::Status PageSettings::Write(const std::string& file, const std::string& key, const std::string& value) {
  // What would fail now fails now, with its reason; the rest waits for Flush.
  if (!SetProfileValue("", kSettingsSection, key, value) || !CanWriteProfile(file))
    return WriteProfileString(file, kSettingsSection, key, value);
  pending_.push_back({file, key, value});
  return platform::Status::Ok();
}

platform::Status PageSettings::Flush() {
  platform::Status status;
  while (!pending_.empty()) {
    // One file at a time, its keys in the order written.
    const std::string file = pending_.front().file;
    ProfileEntries entries;
    std::vector<Pending> others;
    for (Pending& p : pending_) {
      if (p.file == file)
        entries.emplace_back(std::move(p.key), std::move(p.value));
      else
        others.push_back(std::move(p));
    }
    pending_ = std::move(others);
    status = Last(status, WriteProfileStrings(file, kSettingsSection, entries));
  }
  return status;
}

platform::Status PageSettings::ReadConfig(const std::string& key, const std::string& def, std::string* value) {
  platform::Status flushed = Flush();
  std::string file;
  platform::Status made = ClientFile(&file);
  return Last(flushed, Last(made, ReadProfileString(file, kSettingsSection, key, def, value, kSettingsBufferSize)));
}

platform::Status PageSettings::WriteConfig(const std::string& key, const std::string& value) {
  std::string file;
  platform::Status made = ClientFile(&file);
  return Last(made, Write(file, key, value));
}

platform::Status PageSettings::ReadLauncherConfig(const std::string& key, const std::string& def,
                                                  std::string* value) {
  platform::Status flushed = Flush();
  return Last(flushed, ReadLauncherFile(key, def, value));
}

platform::Status PageSettings::ReadLauncherFile(const std::string& key, const std::string& def,
                                                std::string* value) const {
  platform::StatusOr<std::string> file = LauncherFile();
  if (!file.ok()) {
    // Without the launcher's folder there is no file: the default, as for a
    // missing one (a file of no name is one).
    ReadProfileString("", kSettingsSection, key, def, value, kSettingsBufferSize).IgnoreError();
    return file.status();
  }
  if (CanWriteProfile(*file))
    return ReadProfileString(*file, kSettingsSection, key, def, value, kSettingsBufferSize);
  // Reads make no folder: without one there is nothing of the user's yet.
  const std::string own = ClientDataDir(places_.app_data_dir()) + kUserLauncherSettingsName;
  return ReadProfileStringFrom({own, *file}, kSettingsSection, key, def, value, kSettingsBufferSize);
}

platform::Status PageSettings::WriteLauncherConfig(const std::string& key, const std::string& value) {
  platform::StatusOr<std::string> file = LauncherFile();
  if (!file.ok()) return file.status();
  if (CanWriteProfile(*file)) return Write(*file, key, value);
  std::string own;
  platform::Status made =
      GetClientDataPath(places_.app_data_dir(), kUserLauncherSettingsName, places_.show_box, &own);
  return Last(made, Write(own, key, value));
}

platform::Status PageSettings::IsAdmin(bool* admin) {
  platform::Status flushed = Flush();
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%" PRIu32, static_cast<uint32_t>(std::time(nullptr)));
  *admin = false;
  platform::StatusOr<std::string> file = LauncherFile();
  if (!file.ok()) return file.status();
  // The launcher's own file only: the user's stands in for reads and writes
  // of the page, not for this test.
  platform::Status written = WriteProfileString(*file, kSettingsSection, "Time", stamp);
  std::string read;
  platform::Status status =
      Last(written, ReadProfileString(*file, kSettingsSection, "Time", "0", &read, kSettingsBufferSize));
  *admin = read == stamp;
  return Last(flushed, status);
}

void PageSettings::RemoveStaleTemporaries() const {
  std::vector<std::string> files{ClientDataDir(places_.app_data_dir()) + "config.ini"};
  if (platform::StatusOr<std::string> file = LauncherFile(); file.ok()) files.push_back(*file);
  for (const std::string& file : files) {
    platform::RemoveStaleReplacements(file);
    // A write through a link goes to the file it names.
    if (char* real = ::realpath(file.c_str(), nullptr)) {
      if (file != real) platform::RemoveStaleReplacements(real);
      std::free(real);
    }
  }
}

}  // namespace local
