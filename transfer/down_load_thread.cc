#include "transfer/down_load_thread.h"

#include "platform/message_box.h"

#include <chrono>
#include <exception>
#include <utility>

namespace {
std::string OrEmpty(const char* s) { return s ? s : std::string(); }
}  // namespace

DownLoadThread::DownLoadThread(ReportSink sink, platform::TransferOptions options)
    : sink_(std::move(sink)), options_(std::move(options)) {
  options_.cancel = &cancelled_;
}

void DownLoadThread::Run(Job job) {
  if (job == Job::kDownload)
    OnStartDownload();
  else
    OnStartHttp();
  done_.store(true, std::memory_order_release);
}

void DownLoadThread::Report(JobReport kind, const std::string& text) {
  if (cancelled_.load() || !sink_) return;
  sink_(kind, text);
}

TransferWorkers::TransferWorkers(ReportSink sink, platform::TransferOptions options)
    : sink_(std::move(sink)), options_(std::move(options)) {
  if (options_.user_agent.empty()) options_.user_agent = platform::DisplayName();
}

TransferWorkers::~TransferWorkers() {
  CancelAll();
  // A cancelled transfer notices within about a second. Give the workers that
  // long to end, so none is still inside libcurl while the process exits; one
  // blocked in a report to this very thread cannot end, so it is not waited
  // for beyond that and is left to finish on its own (its job keeps itself
  // alive through the thread's reference).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto all_done = [&] {
    for (auto& w : workers_)
      if (!w.job->done()) return false;
    return true;
  };
  while (!all_done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& w : workers_) {
    if (w.job->done())
      w.thread.join();
    else
      w.thread.detach();
  }
}

bool TransferWorkers::DownloadFile(const char* url, const char* file_path, const char* arg) {
  auto job = std::make_shared<DownLoadThread>(sink_, options_);
  job->m_strUrl = OrEmpty(url);
  job->m_strFilePath = OrEmpty(file_path);
  job->m_strArg = OrEmpty(arg);
  return Start(std::move(job), DownLoadThread::Job::kDownload);
}

bool TransferWorkers::HttpRequest(const char* url, const char* verb, const char* body,
                                  const char* tag) {
  auto job = std::make_shared<DownLoadThread>(sink_, options_);
  job->m_strUrl = OrEmpty(url);
  job->m_strVerb = OrEmpty(verb);
  job->m_strBody = OrEmpty(body);
  job->m_strArg = OrEmpty(tag);
  return Start(std::move(job), DownLoadThread::Job::kHttp);
}

void TransferWorkers::CancelAll() {
  for (auto& w : workers_) w.job->Cancel();
}

size_t TransferWorkers::Running() {
  Reap();
  return workers_.size();
}

bool TransferWorkers::Start(std::shared_ptr<DownLoadThread> job, DownLoadThread::Job kind) {
  Reap();
  // The strings are complete here; starting the thread hands them over.
  try {
    workers_.reserve(workers_.size() + 1);  // so the push below cannot throw
    std::thread thread([job, kind] { job->Run(kind); });
    workers_.push_back({std::move(job), std::move(thread)});
  } catch (const std::exception&) {  // no thread, or no memory for one
    return false;
  }
  return true;
}

void TransferWorkers::Reap() {
  for (size_t i = 0; i < workers_.size();) {
    if (workers_[i].job->done()) {
      workers_[i].thread.join();  // the job has ended: only the return is left
      workers_[i] = std::move(workers_.back());
      workers_.pop_back();
    } else {
      ++i;
    }
  }
}
