// Transfer methods and job reports of the main window.
#include "app/login_dlg.h"
#include "platform/event_loop.h"
#include "transfer/down_load_thread.h"

static_assert(int(kJobProgress) == int(kReportProgress) &&
              int(kJobDownloadEnded) == int(kReportDownloadEnded) &&
              int(kJobHttpReply) == int(kReportHttpReply));

namespace {

// A worker's report, the stand-in for SendMessage(WM_JOB_RESULT): handled on
// the main thread while the worker waits. Dropped when the window is gone.
void SendJobResult(int kind, const std::string& text) {
  platform::SendToMain([&] {
    CLoginDlg* dlg = GetLoginDlg();
    if (!dlg) return;
    dlg->HandleWindowMessage([&] { dlg->OnJobResult(kind, text); });
  });
}

TransferWorkers& Workers(std::shared_ptr<TransferWorkers>& workers) {
  if (!workers) workers = std::make_shared<TransferWorkers>(SendJobResult);
  return *workers;
}

}  // namespace

void CLoginDlg::DownloadFile(const char* url, const char* file_path, const char* arg) {
  Workers(transfer_workers_).DownloadFile(url, file_path, arg);
}

void CLoginDlg::HttpRequest(const char* url, const char* verb, const char* body, const char* tag) {
  Workers(transfer_workers_).HttpRequest(url, verb, body, tag);
}

void CLoginDlg::OnJobResult(int kind, const std::string& text) {
  switch (kind) {
    case kJobProgress:
      InvokeScript("DownloadUpdateCallBack", text.c_str());
      break;
    case kJobDownloadEnded:
      InvokeScript("DownloadFinishCallBack", text.c_str());
      break;
    case kJobHttpReply:
      InvokeScript("HttpReponse", text.c_str());
      break;
    default:
      break;
  }
}
