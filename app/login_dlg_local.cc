// Paths, settings files, process and system services of the main window.
#include <cstdlib>

#include "app/login_dlg.h"
#include "local/services.h"
#include "local/settings.h"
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

std::string CLoginDlg::GetLanucherDirPath() { return Settings().LauncherDir(); }

std::string CLoginDlg::GetClientDirPath() { return Settings().GetClientDirPath(); }

bool CLoginDlg::IsAdmin() { return Settings().IsAdmin(); }

std::string CLoginDlg::ReadConfig(const char* key, const char* def) {
  return Settings().ReadConfig(Arg(key), Arg(def));
}

void CLoginDlg::WriteConfig(const char* key, const char* value) {
  Settings().WriteConfig(Arg(key), Arg(value));
}

std::string CLoginDlg::ReadLaunhcerConfig(const char* key, const char* def) {
  return Settings().ReadLauncherConfig(Arg(key), Arg(def));
}

void CLoginDlg::WriteLauncerConfig(const char* key, const char* value) {
  Settings().WriteLauncherConfig(Arg(key), Arg(value));
}

std::string CLoginDlg::GetLocalIP() { return local::GetLocalIP(); }

int32_t CLoginDlg::GetError() { return platform::GetLastError(); }

bool CLoginDlg::StartApp(const char* file, const char* parameters) {
  return local::StartApp(Arg(file), Arg(parameters));
}

void CLoginDlg::OpenUrl(const char* address) { local::OpenUrl(Arg(address)); }

bool CLoginDlg::RequestAdministrator() {
  return local::RequestAdministrator(local::OwnExecutable());
}

// An ordinary end of the program: exit handlers and static destructors run.
std::string CLoginDlg::Exit() { std::exit(0); }
