// Transfer workers: one thread per DownloadFile / HttpRequest call, running
// one job (a file download or an HTTP request) and reporting to the page
// through a report sink.
//
// Threads: a DownLoadThread's job strings are written by the thread that
// starts it, before Start; the job and every report run on the worker's own
// thread. The sink is called on the worker and must not return before the
// report has been handled (the launcher's sink sends to the main thread and
// waits), so reports of one job arrive in order and the job does not advance
// while the page handles one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/transfer_options.h"

// What a job reports.
enum class JobReport : int { kProgress = 1, kDownloadEnded = 2, kHttpReply = 3 };

// Receives a job's reports: a kind and a UTF-8 text for the page.
using ReportSink = std::function<void(JobReport kind, const std::string& text)>;

class DownLoadThread {
 public:
  enum class Job { kDownload, kHttp };

  // `options` apply to the job's transfer; their `cancel` is replaced by the
  // worker's own flag.
  DownLoadThread(ReportSink sink, platform::TransferOptions options);
  DownLoadThread(const DownLoadThread&) = delete;
  DownLoadThread& operator=(const DownLoadThread&) = delete;

  // The job's strings, UTF-8 but for the file path, which is in the bytes
  // the file system takes. Set them before Start.
  std::string m_strUrl;
  std::string m_strFilePath;
  std::string m_strArg;
  std::string m_strVerb;
  std::string m_strBody;

  // The jobs, run on the worker thread (public so tests can run them inline).
  void OnStartDownload();
  void OnStartHttp();
  // A progress callback of the download: reports the percentage unless the
  // total is 0.
  void OnProgress(uint32_t progress, uint32_t progress_max);

  // Any thread: the running transfer ends soon as a failure and no further
  // report is sent.
  void Cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  // Set by the worker when its job has ended and its last report returned.
  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  friend class TransferWorkers;
  void Run(Job job);
  void Report(JobReport kind, const std::string& text);

  ReportSink sink_;
  platform::TransferOptions options_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
};

// Owns the workers of one window. Main thread only (or one owning thread).
class TransferWorkers {
 public:
  // An empty user agent in `options` becomes the display name.
  explicit TransferWorkers(ReportSink sink, platform::TransferOptions options = {});
  // Cancels every running job and waits up to 2 s for the workers to end;
  // any still busy then (one may be waiting inside its sink) is left to
  // finish on its own and sends nothing more.
  ~TransferWorkers();
  TransferWorkers(const TransferWorkers&) = delete;
  TransferWorkers& operator=(const TransferWorkers&) = delete;

  // Each starts one worker on a new thread; false (and no report, ever) when
  // the thread cannot be started. Null arguments are stored as empty.
  bool DownloadFile(const char* url, const char* file_path, const char* arg);
  bool HttpRequest(const char* url, const char* verb, const char* body, const char* tag);

  // Workers whose job has not ended.
  size_t Running();
  // Cancels every running job; none reports again.
  void CancelAll();

 private:
  struct Worker {
    std::shared_ptr<DownLoadThread> job;
    std::thread thread;
  };
  bool Start(std::shared_ptr<DownLoadThread> job, DownLoadThread::Job kind);
  void Reap();

  ReportSink sink_;
  platform::TransferOptions options_;
  std::vector<Worker> workers_;
};
