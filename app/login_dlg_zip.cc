// Archive extraction method of the main window.
#include "app/login_dlg.h"
#include "platform/last_error.h"
#include "transfer/zip_extractor.h"

// Runs on the main thread inside the page's call; the paths arrive in the
// locale's character set, which is what the file system takes.
bool CLoginDlg::UnZipFile(const char* zip_path, const char* dest_dir) {
  platform::Status status = UnZipArchive(zip_path ? zip_path : "", dest_dir ? dest_dir : "");
  platform::SetLastErrorFrom(status);  // for GetError, until the dispatcher keeps it
  return status.ok();
}
