// Runs the page's transfer jobs (transfer_job.h) of one window: every
// transfer on one thread (libcurl's multi interface), reports through a
// small fixed pool of reporter threads. Main thread only (or one owning
// thread).
//
// A job's arguments are complete before its transfer starts (handed over
// then); its transfer runs on the transfer thread and its reports on a
// reporter thread. The sink must not return before the report has been
// handled (the launcher's sink sends to the main thread and waits).
//
// Each job has at most one report with the sink at a time, and its reports
// queue behind it in order; a download holds its transfer while one of its
// progress reports is with the sink, so it does not advance while the page
// handles one, and other jobs go on. After its last report a job gets none.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/transfer_loop.h"
#include "platform/net/transfer_options.h"
#include "transfer/transfer_job.h"

// Told why a job failed (`what`: "DownloadFile into PATH" or "HttpRequest
// VERB URL"), on the reporter's thread, just before its end report goes to
// the report sink (so the page's callback can read it). `sets_error`: the
// failure is what GetError reads next (a download's; a request's is not).
using FailureSink =
    std::function<void(const std::string& what, const platform::Status& why, bool sets_error)>;

class TransferWorkers {
 public:
  // An empty user agent in `options` becomes the display name.
  explicit TransferWorkers(ReportSink sink, platform::TransferOptions options = {});
  // Ends every transfer at once and drops reports not yet sent; waits up to
  // 2 s for reports with the sink (one may be waiting for this very thread)
  // and leaves those still busy then to finish on their own.
  ~TransferWorkers();
  TransferWorkers(const TransferWorkers&) = delete;
  TransferWorkers& operator=(const TransferWorkers&) = delete;

  // Each starts one job; false (and no report, ever) when the transfer
  // thread cannot be started. Null arguments are stored as empty.
  bool DownloadFile(const char* url, const char* file_path, const char* arg);
  bool HttpRequest(const char* url, const char* verb, const char* body, const char* tag);

  // Jobs that have not ended or whose last report has not returned.
  size_t Running();
  // Cancels every running job; none reports again.
  void CancelAll();
  // Before the first job.
  void SetFailureSink(FailureSink sink);

  // The threads that the jobs run on, however many there are.
  static constexpr int kReporters = 4;
  static constexpr int kThreads = 1 + kReporters;

 private:
  struct Entry;   // a job and its place in the reporters' line
  struct Shared;  // what the transfer thread and the reporters share

  bool Started();
  void Reap();

  ReportSink sink_;
  platform::TransferOptions options_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::TransferLoop> loop_;
  std::vector<std::thread> reporters_;
  std::vector<std::shared_ptr<Entry>> jobs_;
};
