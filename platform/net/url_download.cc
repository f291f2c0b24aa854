#include "platform/net/url_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/net/curl_jobs.h"
#include "platform/os/files.h"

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

bool IsWebUrl(const std::string& url) {
  auto starts = [&](const char* p) { return strncasecmp(url.c_str(), p, strlen(p)) == 0; };
  return starts("http://") || starts("https://");
}

std::string ReadSmallFile(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < 65536) out.append(buf, size_t(n));
  close(fd);
  return out;
}

void WriteSmallFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// A header value fit to go back on the wire as it came.
bool IsPlainValue(const std::string& v) {
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

DownloadJob::~DownloadJob() {
  if (request_headers_) curl_slist_free_all(request_headers_);
}

DownloadJob::DownloadJob(const std::string& url, const std::string& path,
                         std::function<bool(uint64_t, uint64_t)> progress, const TransferOptions& options)
    : options_(options), watchdog_(options_), progress_(std::move(progress)) {
  if (IsReadOnlyFile(path)) {
    setup_ = Status::Error(EACCES, "replace the read-only " + path);
    return;
  }
  // Written beside the target, which it replaces only when complete. A web
  // download writes to a file of a fixed name, which stays after a failure
  // when the server can continue it later.
  url_ = url;
  resumable_ = IsWebUrl(url);
  if (resumable_) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() > 200) base.resize(200);  // leave room under NAME_MAX
    partial_ = dir + "." + base + ".zl-partial";
    meta_ = partial_ + ".meta";
    file_ = std::make_unique<FileReplacement>(path, partial_);
    if (!file_->status().ok()) resumable_ = false;  // in use by another download, say
  }
  if (resumable_) {
    // The record: the address, then the validator the data was fetched under.
    std::string meta = ReadSmallFile(meta_);
    size_t nl = meta.find('\n');
    std::string validator = nl == std::string::npos ? std::string() : Trim(meta.substr(nl + 1));
    if (file_->resumed() > 0 && nl != std::string::npos && meta.substr(0, nl) == url &&
        IsPlainValue(validator)) {
      range_ = std::to_string(file_->resumed()) + "-";
      if_range_ = "If-Range: " + validator;
    } else {
      file_->Restart().IgnoreError();
    }
    unlink(meta_.c_str());  // written again when this try fails resumably
  } else {
    file_ = std::make_unique<FileReplacement>(path);
  }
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
  if (resumable_) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  }
  if (!range_.empty()) {
    // A server whose copy changed answers with the whole file instead.
    curl_easy_setopt(c, CURLOPT_RANGE, range_.c_str());
    request_headers_ = curl_slist_append(nullptr, if_range_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, request_headers_);
  }
}

size_t DownloadJob::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloadJob*>(user);
  std::string_view line(data, size * count);
  auto value_of = [&](const char* name) -> std::optional<std::string> {
    size_t n = strlen(name);
    if (line.size() > n && strncasecmp(line.data(), name, n) == 0 && line[n] == ':')
      return Trim(line.substr(n + 1));
    return std::nullopt;
  };
  if (line.rfind("HTTP/", 0) == 0) {  // a new response: redirects have their own
    t->etag_.clear();
    t->last_modified_.clear();
    t->ranges_ = false;
    t->range_start_ = -1;
  } else if (auto etag = value_of("ETag")) {
    t->etag_ = *etag;
  } else if (auto modified = value_of("Last-Modified")) {
    t->last_modified_ = *modified;
  } else if (auto ranges = value_of("Accept-Ranges")) {
    t->ranges_ = strcasecmp(ranges->c_str(), "bytes") == 0;
  } else if (auto range = value_of("Content-Range")) {
    unsigned long long start = 0;
    if (sscanf(range->c_str(), "bytes %llu-", &start) == 1) t->range_start_ = (long long)start;
    t->ranges_ = true;
  }
  return size * count;
}

std::string DownloadJob::Validator() const {
  // If-Range takes a strong entity tag only.
  if (!etag_.empty() && etag_.rfind("W/", 0) != 0 && IsPlainValue(etag_)) return etag_;
  return IsPlainValue(last_modified_) ? last_modified_ : std::string();
}

// At the first byte of the body: continue the earlier data, or start over
// when the server sends the whole file.
bool DownloadJob::StartBody() {
  body_started_ = true;
  if (!resumable_ || file_->resumed() == 0) return true;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 206 && range_start_ == (long long)file_->resumed()) {
    offset_ = file_->resumed();
    return true;
  }
  if (status == 206) return false;  // a part other than the one asked for
  return file_->Restart().ok();
}

void DownloadJob::MaybeReport(curl_off_t done, curl_off_t total) {
  int percent = total > 0 ? int(done * 100 / total) : -1;
  auto now = Clock::now();
  if (percent == last_percent_ && (done == last_done_ || now - last_call_ < kProgressInterval)) return;
  last_percent_ = percent;
  last_done_ = done;
  last_call_ = now;
  if (progress_(uint64_t(done) + offset_, total > 0 ? uint64_t(total) + offset_ : 0)) held_ = true;
}

size_t DownloadJob::OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloadJob*>(user);
  if (t->held_) return CURL_WRITEFUNC_PAUSE;  // the same data comes again once released
  if (!t->body_started_ && !t->StartBody()) return 0;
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
  if (rc != CURLE_OK || status >= 400) {
    // What came stays for the next try when the server can continue it.
    std::string validator = Validator();
    if (resumable_ && status < 300 && ranges_ && !validator.empty()) {
      struct stat st;
      if (stat(partial_.c_str(), &st) == 0 && st.st_size > 0) {
        WriteSmallFile(meta_, url_ + "\n" + validator + "\n");
        file_->KeepOnFailure(true);
      }
    }
    if (rc != CURLE_OK) return Status::Error(EIO, std::string("download: ") + curl_easy_strerror(rc));
    return Status::Error(EIO, "download: HTTP status " + std::to_string(status));
  }
  if (resumable_ && !body_started_ && file_->resumed() > 0 && !file_->Restart().ok())
    return file_->status();  // an empty answer: the earlier data is not part of it
  if (Status committed = file_->Commit(/*durable=*/false); !committed.ok()) return committed;
  if (progress_) {
    curl_off_t done = 0, total = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    progress_(uint64_t(done) + offset_, total > 0 ? uint64_t(total) + offset_ : 0);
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
