/*
 * Fills a job from the page's arguments and passes on its reports. Both public constructors run
 * the private one first, then move in the arguments they have; the remaining fields stay empty.
 */
#include "transfer/transfer_job.h"

#include <utility>

TransferJob::TransferJob(ReportSink sink, platform::TransferOptions options)
    : sink_(std::move(sink)), options_(std::move(options)) {
  // This pointer into the job stays valid because a job can be neither copied nor moved.
  options_.cancel = &cancelled_;
}

TransferJob::TransferJob(ReportSink sink, DownloadArgs args, platform::TransferOptions options)
    : TransferJob(std::move(sink), std::move(options)) {
  url_ = std::move(args.url);
  file_path_ = std::move(args.file_path);
  arg_ = std::move(args.arg);
}

TransferJob::TransferJob(ReportSink sink, HttpArgs args, platform::TransferOptions options)
    : TransferJob(std::move(sink), std::move(options)) {
  url_ = std::move(args.url);
  verb_ = std::move(args.verb);
  body_ = std::move(args.body);
  arg_ = std::move(args.tag);
}

void TransferJob::Report(JobReport kind, const std::string& text) {
  // Calling an empty std::function would throw.
  if (cancelled_.load() || !sink_) return;
  sink_(kind, text);
}
