// Paths, settings files, process and system services of the main window.
#include "app/login_dlg.h"
#include "bridge/script_error.h"

std::string CLoginDlg::GetLanucherDirPath() { bridge::NotAvailable(); }
std::string CLoginDlg::GetClientDirPath() { bridge::NotAvailable(); }
bool CLoginDlg::IsAdmin() { bridge::NotAvailable(); }
std::string CLoginDlg::ReadConfig(const char*, const char*) { bridge::NotAvailable(); }
void CLoginDlg::WriteConfig(const char*, const char*) { bridge::NotAvailable(); }
std::string CLoginDlg::ReadLaunhcerConfig(const char*, const char*) { bridge::NotAvailable(); }
void CLoginDlg::WriteLauncerConfig(const char*, const char*) { bridge::NotAvailable(); }
std::string CLoginDlg::GetLocalIP() { bridge::NotAvailable(); }
int32_t CLoginDlg::GetError() { bridge::NotAvailable(); }
bool CLoginDlg::StartApp(const char*, const char*) { bridge::NotAvailable(); }
void CLoginDlg::OpenUrl(const char*) { bridge::NotAvailable(); }
bool CLoginDlg::RequestAdministrator() { bridge::NotAvailable(); }
std::string CLoginDlg::Exit() { bridge::NotAvailable(); }
