// Downloads, HTTP requests and archive extraction as the page sees them:
// DownloadFile and HttpRequest start jobs on the transfer workers, whose
// reports reach the page ("DownloadUpdateCallBack", "DownloadFinishCallBack",
// "HttpReponse") through this Part's own dispatch; UnZipFile runs inside the
// call. Once the Part is gone, running jobs are cancelled and a report still
// on its way is dropped. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "local/code_page.h"

#include "bridge/dispatcher.h"
#include "platform/event_loop.h"
#include "platform/status.h"
#include "platform/net/transfer_options.h"

class LauncherLog;
class PageSink;
class TransferWorkers;

class LauncherLog;

// The launcher log's line of a failed UnZipFile: the archive, the
// destination, the item and the reason, on one line.
std::string UnZipFailureLine(const std::string& zip, const std::string& dest, const platform::Status& status);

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
  // The code page of HttpRequest bodies and HttpReponse texts (none:
  // UTF-8). `warn` hears of a reply that held bytes not valid in it. Before
  // the first job.
  void SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn);
  // Where a failed download or UnZipFile says why, in one line; `log` must
  // outlive the Part.
  void SetLog(LauncherLog* log) { log_ = log; }

 private:
  TransferWorkers& Workers();

  PageSink& sink_;
  bridge::Dispatcher& dispatcher_;
  platform::TransferOptions options_;
  platform::Dispatch dispatch_;
  std::unique_ptr<TransferWorkers> workers_;  // made by the first job
  local::CodePage code_page_;
  std::function<void(std::string_view)> warn_;
  LauncherLog* log_ = nullptr;
  bridge::Registration registration_;
};
