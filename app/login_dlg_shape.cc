// Window shape and placement of the main window.
#include "app/login_dlg.h"
#include "bridge/script_error.h"

// Without the shaping code the window keeps the size and place of start-up.
void CLoginDlg::LoadBackgroundImage(const std::string&) {}
void CLoginDlg::ClipWindow() { bridge::NotAvailable(); }
void CLoginDlg::SetWindowPosition(int32_t, int32_t) { bridge::NotAvailable(); }
void CLoginDlg::ShowWindowByType(int32_t) { bridge::NotAvailable(); }
