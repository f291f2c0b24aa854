#include "platform/url_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/curl_jobs.h"
#include "platform/files.h"

namespace platform {
namespace curl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Large reads keep the per-chunk overhead (and write calls) low on fast links.
constexpr long kReceiveBufferSize = 512 * 1024;

// An existing file that may not be written is not replaced either: a rename
// over it would succeed whatever its permissions.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

}  // namespace

DownloadJob::DownloadJob(const std::string& url, const std::string& path,
                         std::function<bool(uint64_t, uint64_t)> progress, const TransferOptions& options)
    : options_(options), watchdog_(options_), progress_(std::move(progress)) {
  if (IsReadOnlyFile(path)) {
    setup_ = Status::Error(EACCES, "replace the read-only " + path);
    return;
  }
  // Written beside the target, which it replaces only when complete.
  file_ = std::make_unique<FileReplacement>(path);
  if (!file_->status().ok()) {
    setup_ = file_->status();
    return;
  }
  easy_ = NewEasy(options_);
  if (!easy_) {
    setup_ = Status::Error(ENOMEM, "start a transfer");
    return;
  }
  CURL* c = easy_.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
  // Only what a download needs; a server redirects to the web only, never
  // to a local file or to a host and port of its choice on another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                   options_.allow_file_urls ? "http,https,ftp,ftps,file" : "http,https,ftp,ftps");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

void DownloadJob::MaybeReport(curl_off_t done, curl_off_t total) {
  int percent = total > 0 ? int(done * 100 / total) : -1;
  auto now = Clock::now();
  if (percent == last_percent_ && (done == last_done_ || now - last_call_ < kProgressInterval)) return;
  last_percent_ = percent;
  last_done_ = done;
  last_call_ = now;
  if (progress_(uint64_t(done), uint64_t(total > 0 ? total : 0))) held_ = true;
}

size_t DownloadJob::OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloadJob*>(user);
  if (t->held_) return CURL_WRITEFUNC_PAUSE;  // the same data comes again once released
  // A failed write stays in the file's status, which tells the caller why.
  return t->file_->Write(data, size * count).ok() ? size * count : 0;
}

int DownloadJob::OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                                curl_off_t ulnow) {
  auto* t = static_cast<DownloadJob*>(user);
  if (t->held_) t->watchdog_.Rest();
  if (t->watchdog_.ShouldStop(dlnow, ulnow)) return 1;
  if (t->progress_ && !t->held_) t->MaybeReport(dlnow, dltotal);
  return 0;
}

Status DownloadJob::Finish(CURLcode rc) {
  if (!easy_) return setup_;
  CURL* c = easy_.get();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!file_->status().ok()) return file_->status();
  if (rc != CURLE_OK) return Status::Error(EIO, std::string("download: ") + curl_easy_strerror(rc));
  if (status >= 400) return Status::Error(EIO, "download: HTTP status " + std::to_string(status));
  if (Status committed = file_->Commit(/*durable=*/false); !committed.ok()) return committed;
  if (progress_) {
    curl_off_t done = 0, total = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    progress_(uint64_t(done), uint64_t(total > 0 ? total : 0));
  }
  return Status::Ok();
}

}  // namespace curl

Status UrlDownloadToFile(const std::string& url, const std::string& path,
                         const DownloadProgress& progress, const TransferOptions& options) {
  std::function<bool(uint64_t, uint64_t)> report;
  if (progress)
    report = [&progress](uint64_t done, uint64_t total) {
      progress(done, total);
      return false;
    };
  curl::DownloadJob job(url, path, std::move(report), options);
  if (!job.easy()) return job.Finish(CURLE_OK);
  return job.Finish(curl_easy_perform(job.easy()));
}

}  // namespace platform
