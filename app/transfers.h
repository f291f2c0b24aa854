// Downloads, HTTP requests and archive extraction as the page sees them:
// DownloadFile and HttpRequest start jobs on the transfer workers, whose
// reports reach the page ("DownloadUpdateCallBack", "DownloadFinishCallBack",
// "HttpReponse") through this Part's own dispatch; UnZipFile runs inside the
// call. Once the Part is gone, running jobs are cancelled and a report still
// on its way is dropped. Main thread only.
#pragma once

#include <memory>

#include "platform/event_loop.h"
#include "platform/net/transfer_options.h"

class LauncherLog;
class PageSink;
class TransferWorkers;
namespace bridge {
class Dispatcher;
}

class Transfers {
 public:
  // `sink`, `dispatcher` and `loop` must outlive it.
  Transfers(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
            platform::TransferOptions options = {});
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // Cancels every running job: no report of theirs reaches the page again.
  void CancelAll();
  // Where a failed download's reason is written; it must outlive the Part.
  void SetLog(LauncherLog* log) { log_ = log; }

 private:
  TransferWorkers& Workers();

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  platform::TransferOptions options_;
  platform::Dispatch dispatch_;
  std::unique_ptr<TransferWorkers> workers_;  // made by the first job
  LauncherLog* log_ = nullptr;
};
