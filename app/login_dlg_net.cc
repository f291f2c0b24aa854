// Login-server methods and messages of the main window.
#include "app/login_dlg.h"
#include "bridge/script_error.h"

void CLoginDlg::DisconnectLoginServer() { bridge::NotAvailable(); }
bool CLoginDlg::ConnectLoginServer(const char*, int32_t, bool) { bridge::NotAvailable(); }
int32_t CLoginDlg::GetLoginServerState() { bridge::NotAvailable(); }
bool CLoginDlg::RequestLoginMsg(int32_t, const char*) { bridge::NotAvailable(); }
void CLoginDlg::OnTimer(unsigned) {}
void CLoginDlg::OnSocketEvent(int) {}
