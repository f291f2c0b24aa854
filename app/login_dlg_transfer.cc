// Transfer methods and job reports of the main window.
#include "app/login_dlg.h"
#include "bridge/script_error.h"

void CLoginDlg::DownloadFile(const char*, const char*, const char*) { bridge::NotAvailable(); }
void CLoginDlg::HttpRequest(const char*, const char*, const char*, const char*) { bridge::NotAvailable(); }
void CLoginDlg::OnJobResult(int, const std::string&) {}
