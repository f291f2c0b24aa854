// Archive extraction method of the main window.
#include "app/login_dlg.h"
#include "bridge/script_error.h"

bool CLoginDlg::UnZipFile(const char*, const char*) { bridge::NotAvailable(); }
