// Paths, settings files, process and system services of the main window.
#include <cstdlib>

#include "app/login_dlg.h"
#include "local/services.h"
#include "local/settings.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/message_box.h"

namespace {

std::string Arg(const char* s) { return s ? std::string(s) : std::string(); }

local::PageSettings Settings() {
  return local::PageSettings({nullptr, nullptr, [](const std::string& text) {
                                platform::MessageBox(text, platform::BoxIcon::kNone);
                              }});
}

}  // namespace

// Each method leaves the status of a failed platform call for GetError
// (platform::SetLastErrorFrom) until the method dispatcher keeps it itself.

std::string CLoginDlg::GetLanucherDirPath() {
  platform::StatusOr<std::string> dir = Settings().LauncherDir();
  platform::SetLastErrorFrom(dir.status());
  return dir.value_or("");
}

std::string CLoginDlg::GetClientDirPath() {
  std::string path;
  platform::SetLastErrorFrom(Settings().GetClientDirPath(&path));
  return path;
}

bool CLoginDlg::IsAdmin() {
  bool admin = false;
  platform::SetLastErrorFrom(Settings().IsAdmin(&admin));
  return admin;
}

std::string CLoginDlg::ReadConfig(const char* key, const char* def) {
  std::string value;
  platform::SetLastErrorFrom(Settings().ReadConfig(Arg(key), Arg(def), &value));
  return value;
}

void CLoginDlg::WriteConfig(const char* key, const char* value) {
  platform::SetLastErrorFrom(Settings().WriteConfig(Arg(key), Arg(value)));
}

std::string CLoginDlg::ReadLaunhcerConfig(const char* key, const char* def) {
  std::string value;
  platform::SetLastErrorFrom(Settings().ReadLauncherConfig(Arg(key), Arg(def), &value));
  return value;
}

void CLoginDlg::WriteLauncerConfig(const char* key, const char* value) {
  platform::SetLastErrorFrom(Settings().WriteLauncherConfig(Arg(key), Arg(value)));
}

std::string CLoginDlg::GetLocalIP() {
  std::string address;
  platform::SetLastErrorFrom(local::GetLocalIP(&address));
  return address;
}

int32_t CLoginDlg::GetError() { return platform::GetLastError(); }

// True whatever happened: the page learns of a failure only through GetError.
bool CLoginDlg::StartApp(const char* file, const char* parameters) {
  platform::SetLastErrorFrom(local::StartApp(Arg(file), Arg(parameters)));
  return true;
}

void CLoginDlg::OpenUrl(const char* address) { platform::SetLastErrorFrom(local::OpenUrl(Arg(address))); }

bool CLoginDlg::RequestAdministrator() {
  platform::StatusOr<std::string> exe = platform::ExecutablePath();
  platform::Status status = exe.ok() ? local::RequestAdministrator(*exe) : exe.status();
  platform::SetLastErrorFrom(status);
  return status.ok();
}

// An ordinary end of the program: exit handlers and static destructors run.
std::string CLoginDlg::Exit() { std::exit(0); }
