#include "transfer/down_load_thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/net/http_client.h"
#include "platform/view/message_box.h"
#include "transfer/download_job.h"
#include "transfer/http_job.h"

namespace {
std::string OrEmpty(const char* s) { return s ? s : std::string(); }
}  // namespace

DownLoadThread::DownLoadThread(ReportSink sink, platform::TransferOptions options)
    : sink_(std::move(sink)), options_(std::move(options)) {
  options_.cancel = &cancelled_;
}

void DownLoadThread::Report(JobReport kind, const std::string& text) {
  if (cancelled_.load() || !sink_) return;
  sink_(kind, text);
}

// What the transfer thread and the reporters share. A job is with at most one
// reporter at a time, which takes its oldest report: so its reports keep
// their order whichever reporter sends them.
struct TransferWorkersShared {
  std::mutex mutex;
  std::condition_variable wake;             // a job is ready, or stop
  std::condition_variable reporter_ended;
  std::deque<std::shared_ptr<DownLoadThread>> ready;  // jobs with reports, none with a reporter
  bool stop = false;
  int reporters = 0;  // reporter threads still running
  platform::TransferLoop* loop = nullptr;  // cleared before the loop goes
  FailureSink failure_sink;  // set before the first job

  // On the transfer thread. `last`: the job reports nothing after this.
  void Queue(const std::shared_ptr<DownLoadThread>& job, JobReport kind, std::string text, bool resume,
             bool last, platform::Status why = platform::Status::Ok()) {
    std::lock_guard<std::mutex> lock(mutex);
    if (last) job->ended_ = true;
    if (stop) return;
    job->pending_.push_back({kind, std::move(text), resume, std::move(why)});
    if (!job->with_reporter_) {
      job->with_reporter_ = true;
      ready.push_back(job);
      wake.notify_one();
    }
  }
  // The job ended without a last report.
  void End(const std::shared_ptr<DownLoadThread>& job) {
    std::lock_guard<std::mutex> lock(mutex);
    job->ended_ = true;
    if (!job->with_reporter_) job->done_.store(true, std::memory_order_release);
  }

  void Reporter() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !ready.empty(); });
      if (stop) break;
      std::shared_ptr<DownLoadThread> job = std::move(ready.front());
      ready.pop_front();
      DownLoadThread::Pending p = std::move(job->pending_.front());
      job->pending_.pop_front();
      lock.unlock();
      if (!p.why.ok() && failure_sink && !job->cancelled()) failure_sink(job->m_strFilePath, p.why);
      job->Report(p.kind, p.text);  // waits until the report has been handled
      lock.lock();
      if (p.resume && loop && !job->ended_) loop->Resume(job->transfer_);
      if (!job->pending_.empty()) {
        ready.push_back(std::move(job));  // behind the others: one report per turn
      } else {
        job->with_reporter_ = false;
        if (job->ended_) job->done_.store(true, std::memory_order_release);
      }
    }
    --reporters;
    reporter_ended.notify_all();
  }
};

TransferWorkers::TransferWorkers(ReportSink sink, platform::TransferOptions options)
    : options_(std::move(options)), shared_(std::make_shared<TransferWorkersShared>()) {
  if (options_.user_agent.empty()) options_.user_agent = platform::DisplayName();
  sink_ = std::move(sink);
}

TransferWorkers::~TransferWorkers() {
  for (auto& job : jobs_) job->Cancel();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->loop = nullptr;
    shared_->ready.clear();
  }
  shared_->wake.notify_all();
  loop_.reset();  // every transfer ends now, unreported
  // A reporter inside the sink waits for the main thread, which may be this
  // one: it is given a moment and then left to finish on its own (it keeps
  // what it uses alive) and sends nothing more.
  bool all_ended;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    all_ended = shared_->reporter_ended.wait_for(lock, std::chrono::seconds(2),
                                                 [&] { return shared_->reporters == 0; });
  }
  for (auto& t : reporters_) {
    if (all_ended)
      t.join();
    else
      t.detach();
  }
}

bool TransferWorkers::Started() {
  if (loop_) return true;
  auto loop = std::make_unique<platform::TransferLoop>();
  if (!loop->Start()) return false;
  std::shared_ptr<TransferWorkersShared> shared = shared_;
  for (int i = 0; i < kReporters; ++i) {
    try {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->reporters;
      }
      reporters_.emplace_back([shared] { shared->Reporter(); });
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->reporters;
    }
  }
  if (reporters_.empty()) return false;
  loop_ = std::move(loop);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->loop = loop_.get();
  return true;
}

bool TransferWorkers::DownloadFile(const char* url, const char* file_path, const char* arg) {
  Reap();
  if (!Started()) return false;
  auto job = std::make_shared<DownLoadThread>(sink_, options_);
  job->m_strUrl = OrEmpty(url);
  job->m_strFilePath = OrEmpty(file_path);
  job->m_strArg = OrEmpty(arg);
  job->transfer_ = loop_->NewId();
  jobs_.push_back(job);
  TransferWorkersShared* s = shared_.get();
  // The strings are complete here; the loop takes its copies now.
  loop_->Download(
      job->transfer_, job->m_strUrl, job->m_strFilePath,
      [s, job](uint64_t done, uint64_t total) {
        auto [progress, max] = ProgressCounts(done, total);
        if (max == 0) return false;
        s->Queue(job, JobReport::kProgress, ProgressReport(ProgressPercent(progress, max), job->m_strArg),
                 /*resume=*/true, /*last=*/false);
        return true;  // held until the page has seen it
      },
      [s, job](platform::Status status) {
        const bool ok = status.ok();
        s->Queue(job, JobReport::kDownloadEnded, ProgressReport(ok ? 100 : -1, job->m_strArg),
                 /*resume=*/false, /*last=*/true, std::move(status));
      },
      job->options_);
  return true;
}

bool TransferWorkers::HttpRequest(const char* url, const char* verb, const char* body, const char* tag) {
  Reap();
  if (!Started()) return false;
  auto job = std::make_shared<DownLoadThread>(sink_, options_);
  job->m_strUrl = OrEmpty(url);
  job->m_strVerb = OrEmpty(verb);
  job->m_strBody = OrEmpty(body);
  job->m_strArg = OrEmpty(tag);
  jobs_.push_back(job);
  auto target = platform::CrackHttpUrl(job->m_strUrl);
  if (!target) {  // an address that cannot be split gets no reply
    shared_->End(job);
    return true;
  }
  job->transfer_ = loop_->NewId();
  TransferWorkersShared* s = shared_.get();
  loop_->Request(
      job->transfer_, *target, job->m_strVerb, HttpJobHeaders(), job->m_strBody, kHttpReplyLimit,
      [s, job](platform::HttpResult r) {
        std::string text;
        if (job->HttpReportFor(std::move(r), &text))
          s->Queue(job, JobReport::kHttpReply, std::move(text), /*resume=*/false, /*last=*/true);
        else
          s->End(job);
      },
      job->options_);
  return true;
}

size_t TransferWorkers::Running() {
  Reap();
  return jobs_.size();
}

void TransferWorkers::Reap() {
  for (size_t i = 0; i < jobs_.size();) {
    if (jobs_[i]->done()) {
      jobs_[i] = std::move(jobs_.back());
      jobs_.pop_back();
    } else {
      ++i;
    }
  }
}

void TransferWorkers::SetFailureSink(FailureSink sink) { shared_->failure_sink = std::move(sink); }

void TransferWorkers::CancelAll() {
  for (auto& job : jobs_) job->Cancel();
}
