// The launcher directory, the per-user client data directory and the two
// settings files. Nothing is cached: every call asks the system again.
// Main thread (EnsureDirectory may show a message box); the rest any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/status.h"

namespace local {

// A path as the page hands it over (UTF-8, written for the original
// platform) in the bytes the file system takes: a backslash separates
// folders like "/", so GetLanucherDirPath() + "\\game\\client.sh" names
// game/client.sh beside the launcher.
std::string PagePath(const std::string& utf8);

// Shows a modal message box with `text` and returns when it is closed.
using ShowBox = std::function<void(const std::string& text)>;

// The running executable's directory, without a trailing "/"; empty for an
// executable in "/".
platform::StatusOr<std::string> GetLauncherDir();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; without a
// trailing "/". Empty when there is no home either.
std::string GetLocalAppDataDir();

// Ok when `path` is a directory or has just been made (its last level only).
// Otherwise shows "create dir failed: <path>" and gives mkdir's failure.
platform::Status EnsureDirectory(const std::string& path, const ShowBox& show_box);

// `app_data` + "/" + the build's data folder name ("ZUMRA" unless branded) + "/".
std::string ClientDataDir(const std::string& app_data);
// Sets *path to the client data directory followed by `name`, after making
// sure that the directory exists (and the application-data folder above it,
// which the system keeps on other platforms). *path is set also when the
// directory could not be made; the status says so then.
platform::Status GetClientDataPath(const std::string& app_data, const std::string& name,
                                   const ShowBox& show_box, std::string* path);

// `launcher_dir` + "/config.ini".
std::string LauncherSettingsFile(const std::string& launcher_dir);

}  // namespace local
