// Transfer jobs: each DownloadFile / HttpRequest call runs one job (a file
// download or an HTTP request) and reports to the page through a report sink.
//
// Threads: a DownLoadThread's job strings are written by the thread that
// starts it, before the job starts (handed over then); its transfer runs on
// the transfer thread and its reports on a reporter thread. The sink must not
// return before the report has been handled (the launcher's sink sends to the
// main thread and waits).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/transfer_loop.h"
#include "platform/net/transfer_options.h"

// What a job reports.
enum class JobReport : int { kProgress = 1, kDownloadEnded = 2, kHttpReply = 3 };

// Receives a job's reports: a kind and a UTF-8 text for the page.
using ReportSink = std::function<void(JobReport kind, const std::string& text)>;
// Told why a download failed, on the reporter's thread, just before its end
// report goes to the report sink (so the page's callback can read it).
using FailureSink = std::function<void(const std::string& file_path, const platform::Status& why)>;

struct TransferWorkersShared;

class DownLoadThread {
 public:
  // `options` apply to the job's transfer; their `cancel` is replaced by the
  // job's own flag.
  DownLoadThread(ReportSink sink, platform::TransferOptions options);
  DownLoadThread(const DownLoadThread&) = delete;
  DownLoadThread& operator=(const DownLoadThread&) = delete;

  // The job's strings, UTF-8 but for the file path, which is in the bytes
  // the file system takes. Set them before the job starts.
  std::string m_strUrl;
  std::string m_strFilePath;
  std::string m_strArg;
  std::string m_strVerb;
  std::string m_strBody;

  // The jobs run inline on the calling thread, reporting straight to the
  // sink (TransferWorkers runs them on its threads instead).
  void OnStartDownload();
  void OnStartHttp();
  // A progress callback of the download: reports the percentage unless the
  // total is 0.
  void OnProgress(uint32_t progress, uint32_t progress_max);

  // Any thread: the running transfer ends soon as a failure and no further
  // report is sent.
  void Cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // Set when the job has ended and its last report returned.
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  friend class TransferWorkers;
  friend struct TransferWorkersShared;
  void Report(JobReport kind, const std::string& text);
  // The texts the jobs end with; false: no report.
  bool HttpReportFor(platform::HttpResult r, std::string* text) const;

  ReportSink sink_;
  platform::TransferOptions options_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};

  // Reports not yet with the sink, and whether a reporter has the job; the
  // transfer id of a download. Guarded by the owner's lock.
  struct Pending {
    JobReport kind;
    std::string text;
    bool resume;  // the download holds until this report returned
    platform::Status why;  // of a failed download's end
  };
  std::deque<Pending> pending_;
  bool with_reporter_ = false;
  bool ended_ = false;
  platform::TransferLoop::Id transfer_ = 0;
};

// Runs the jobs of one window: every transfer on one thread (libcurl's
// multi interface), reports through a small fixed pool of reporter threads.
// Main thread only (or one owning thread).
//
// Each job has at most one report with the sink at a time, and its reports
// queue behind it in order; a download holds its transfer while one of its
// progress reports is with the sink, so it does not advance while the page
// handles one, and other jobs go on. After its last report a job gets none.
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
  bool Started();
  void Reap();

  ReportSink sink_;
  platform::TransferOptions options_;
  std::shared_ptr<TransferWorkersShared> shared_;
  std::unique_ptr<platform::TransferLoop> loop_;
  std::vector<std::thread> reporters_;
  std::vector<std::shared_ptr<DownLoadThread>> jobs_;
};
