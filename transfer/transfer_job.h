// One job of the page: a file download (DownloadFile) or an HTTP request
// (HttpRequest). It holds what the page asked for, the options of its
// transfer with its own cancellation, and the sink its reports go to; the
// report texts are download_job.h's and http_job.h's, the running is
// TransferWorkers'.
//
// Threads: complete once constructed and read-only after, but for Cancel
// (any thread). Report runs on its caller's thread and returns when the
// sink does.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/net/transfer_options.h"

// What a job reports.
// kFailureOnly: the job's end told to the failure sink alone (an HTTP
// answer the page never hears of); no report reaches the report sink.
enum class JobReport : int { kProgress = 1, kDownloadEnded = 2, kHttpReply = 3, kFailureOnly = 4 };

// Receives a job's reports: a kind and a UTF-8 text for the page.
using ReportSink = std::function<void(JobReport kind, const std::string& text)>;

// The page's arguments; a null one is empty. Texts are UTF-8 but for the
// file path, which is in the bytes the file system takes.
struct DownloadArgs {
  std::string url, file_path, arg;
};
struct HttpArgs {
  std::string url, verb, body, tag;
};

class TransferJob {
 public:
  // `options` apply to the job's transfer; their `cancel` becomes the job's
  // own flag.
  TransferJob(ReportSink sink, DownloadArgs args, platform::TransferOptions options);
  TransferJob(ReportSink sink, HttpArgs args, platform::TransferOptions options);
  TransferJob(const TransferJob&) = delete;
  TransferJob& operator=(const TransferJob&) = delete;

  const std::string& url() const { return url_; }
  const std::string& file_path() const { return file_path_; }  // downloads
  const std::string& verb() const { return verb_; }            // requests
  const std::string& body() const { return body_; }            // requests
  // A download's extra text for its reports, or a request's tag.
  const std::string& arg() const { return arg_; }
  // For the job's transfer; `cancel` lives as long as the job.
  const platform::TransferOptions& options() const { return options_; }

  // Hands the report to the sink, unless the job was cancelled.
  void Report(JobReport kind, const std::string& text);
  // Any thread: the running transfer ends soon as a failure and no further
  // report reaches the sink.
  void Cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  TransferJob(ReportSink sink, platform::TransferOptions options);

  ReportSink sink_;
  std::string url_, file_path_, verb_, body_, arg_;
  platform::TransferOptions options_;
  std::atomic<bool> cancelled_{false};
};
