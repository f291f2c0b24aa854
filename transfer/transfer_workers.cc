#include "transfer/transfer_workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/net/http_client.h"
#include "platform/os/display_name.h"
#include "transfer/download_job.h"
#include "transfer/http_job.h"

namespace {
std::string OrEmpty(const char* s) { return s ? s : std::string(); }
}  // namespace

struct TransferWorkers::Entry {
  template <class Args>
  Entry(const ReportSink& sink, Args args, const platform::TransferOptions& options)
      : job(sink, std::move(args), options) {}

  TransferJob job;
  // Set when the job has ended and its last report returned.
  std::atomic<bool> done{false};

  // Reports not yet with the sink, whether a reporter has the job, and the
  // id of its transfer. Guarded by Shared::mutex.
  struct Pending {
    JobReport kind;
    std::string text;
    bool resume;  // the download holds until this report returned
    platform::Status why;  // of a failed download's end
  };
  std::deque<Pending> pending;
  bool with_reporter = false;
  bool ended = false;
  platform::TransferLoop::Id transfer = 0;
  // A download's last progress, for the log's line of its failure (the
  // transfer thread's alone).
  uint64_t received = 0, expected = 0;
};

// What the transfer thread and the reporters share. A job is with at most one
// reporter at a time, which takes its oldest report: so its reports keep
// their order whichever reporter sends them.
struct TransferWorkers::Shared {
  std::mutex mutex;
  std::condition_variable wake;             // a job is ready, or stop
  std::condition_variable reporter_ended;
  std::deque<std::shared_ptr<Entry>> ready;  // jobs with reports, none with a reporter
  bool stop = false;
  int reporters = 0;  // reporter threads still running
  platform::TransferLoop* loop = nullptr;  // cleared before the loop goes
  FailureSink failure_sink;  // set before the first job

  // On the transfer thread. `last`: the job reports nothing after this.
  void Queue(const std::shared_ptr<Entry>& entry, JobReport kind, std::string text, bool resume,
             bool last, platform::Status why = platform::Status::Ok()) {
    std::lock_guard<std::mutex> lock(mutex);
    if (last) entry->ended = true;
    if (stop) return;
    entry->pending.push_back({kind, std::move(text), resume, std::move(why)});
    if (!entry->with_reporter) {
      entry->with_reporter = true;
      ready.push_back(entry);
      wake.notify_one();
    }
  }
  // The job ended without a last report.
  void End(const std::shared_ptr<Entry>& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entry->ended = true;
    if (!entry->with_reporter) entry->done.store(true, std::memory_order_release);
  }

  void Reporter() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !ready.empty(); });
      if (stop) break;
      std::shared_ptr<Entry> entry = std::move(ready.front());
      ready.pop_front();
      Entry::Pending p = std::move(entry->pending.front());
      entry->pending.pop_front();
      lock.unlock();
      if (!p.why.ok() && failure_sink && !entry->job.cancelled()) {
        const bool download = p.kind == JobReport::kDownloadEnded;
        failure_sink(download ? "DownloadFile into " + entry->job.file_path()
                              : "HttpRequest " + entry->job.verb() + " " + entry->job.url(),
                     p.why, download);
      }
      // waits until the report has been handled
      if (p.kind != JobReport::kFailureOnly) entry->job.Report(p.kind, p.text);
      lock.lock();
      if (p.resume && loop && !entry->ended) loop->Resume(entry->transfer);
      if (!entry->pending.empty()) {
        ready.push_back(std::move(entry));  // behind the others: one report per turn
      } else {
        entry->with_reporter = false;
        if (entry->ended) entry->done.store(true, std::memory_order_release);
      }
    }
    --reporters;
    reporter_ended.notify_all();
  }
};

TransferWorkers::TransferWorkers(ReportSink sink, platform::TransferOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  if (options_.user_agent.empty()) options_.user_agent = platform::DisplayName();
  sink_ = std::move(sink);
}

TransferWorkers::~TransferWorkers() {
  for (auto& entry : jobs_) entry->job.Cancel();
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
  std::shared_ptr<Shared> shared = shared_;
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
  auto entry = std::make_shared<Entry>(sink_, DownloadArgs{OrEmpty(url), OrEmpty(file_path), OrEmpty(arg)},
                                       options_);
  const TransferJob& job = entry->job;
  entry->transfer = loop_->NewId();
  jobs_.push_back(entry);
  Shared* s = shared_.get();
  loop_->Download(
      entry->transfer, job.url(), job.file_path(),
      [s, entry](uint64_t done, uint64_t total) {
        entry->received = done;
        entry->expected = total;
        auto text = DownloadProgressReport(done, total, entry->job.arg());
        if (!text) return false;
        s->Queue(entry, JobReport::kProgress, std::move(*text), /*resume=*/true, /*last=*/false);
        return true;  // held until the page has seen it
      },
      [s, entry](platform::Status status) {
        const bool ok = status.ok();
        if (!ok)
          status = platform::Status::Failure(
              status.code(), status.message() + " (" + std::to_string(entry->received) +
                                 (entry->expected ? " of " + std::to_string(entry->expected) : std::string()) +
                                 " bytes received)");
        s->Queue(entry, JobReport::kDownloadEnded, DownloadEndReport(ok, entry->job.arg()),
                 /*resume=*/false, /*last=*/true, std::move(status));
      },
      job.options());
  return true;
}

bool TransferWorkers::HttpRequest(const char* url, const char* verb, const char* body, const char* tag) {
  Reap();
  if (!Started()) return false;
  auto entry = std::make_shared<Entry>(sink_, HttpArgs{OrEmpty(url), OrEmpty(verb), OrEmpty(body), OrEmpty(tag)},
                                       options_);
  const TransferJob& job = entry->job;
  jobs_.push_back(entry);
  auto target = platform::CrackHttpUrl(job.url());
  if (!target) {  // an address that cannot be split gets no reply
    shared_->End(entry);
    return true;
  }
  entry->transfer = loop_->NewId();
  Shared* s = shared_.get();
  loop_->Request(
      entry->transfer, *target, job.verb(), HttpJobHeaders(), job.body(), kHttpReplyLimit,
      [s, entry](platform::HttpResult r) {
        // Why the page hears "tag,error", or nothing at all, for the log.
        platform::Status why =
            r.outcome == platform::HttpResult::Outcome::kFailed ? platform::Status::Failure(EIO, r.error.empty() ? "no answer" : r.error)
            : r.status != 200 ? platform::Status::Failure(EPROTO, "HTTP status " + std::to_string(r.status) +
                                                                      ": no answer reaches the page")
                              : platform::Status::Ok();
        auto text = HttpReplyFor(HttpReplyTag(entry->job.url(), entry->job.arg()), std::move(r));
        if (text)
          s->Queue(entry, JobReport::kHttpReply, std::move(*text), /*resume=*/false, /*last=*/true, std::move(why));
        else if (!why.ok())
          s->Queue(entry, JobReport::kFailureOnly, "", /*resume=*/false, /*last=*/true, std::move(why));
        else
          s->End(entry);
      },
      job.options());
  return true;
}

size_t TransferWorkers::Running() {
  Reap();
  return jobs_.size();
}

void TransferWorkers::Reap() {
  for (size_t i = 0; i < jobs_.size();) {
    if (jobs_[i]->done.load(std::memory_order_acquire)) {
      jobs_[i] = std::move(jobs_.back());
      jobs_.pop_back();
    } else {
      ++i;
    }
  }
}

void TransferWorkers::SetFailureSink(FailureSink sink) { shared_->failure_sink = std::move(sink); }

void TransferWorkers::CancelAll() {
  for (auto& entry : jobs_) entry->job.Cancel();
}
