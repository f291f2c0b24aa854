#include "platform/net/url_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/net/curl_jobs.h"
#include "platform/os/files.h"

namespace platform {
namespace curl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Large reads keep the per-chunk overhead (and write calls) low on fast
// links; the buffers of many downloads at once share a budget, down to
// libcurl's own default.
constexpr long kReceiveBufferMax = 512 * 1024;
constexpr long kReceiveBufferMin = 32 * 1024;
constexpr size_t kReceiveBudget = 8 << 20;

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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {  // not a record of ours
    close(fd);
    return out;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() < 65536) out.append(buf, size_t(n));
  close(fd);
  return out;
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

long ReceiveBufferFor(size_t at_once) {
  const size_t share = kReceiveBudget / (at_once ? at_once : 1);
  return std::clamp(long(share), kReceiveBufferMin, kReceiveBufferMax);
}

Fit CheckAnswer(const AnswerHead& head, long long asked_from, long long recorded_total) {
  Fit fit;
  if (head.status != 206) {
    // The whole file, whatever was asked.
    fit.kind = Fit::kWhole;
    fit.body_length = head.content_length;
    fit.total = head.content_length;
    return fit;
  }
  auto fails = [&](Fit::Kind kind, const char* why) {
    fit.kind = kind;
    fit.why = why;
    return fit;
  };
  if (asked_from < 0) return fails(Fit::kFails, "a 206 to a request without Range");
  if (!head.has_content_range || !head.content_range_valid)
    return fails(Fit::kStartOver, "a 206 without a usable Content-Range");
  if (head.first != uint64_t(asked_from)) return fails(Fit::kStartOver, "a 206 from another byte than asked");
  if (head.complete_length < 0) return fails(Fit::kStartOver, "a 206 without the file's length");
  if (head.last + 1 != uint64_t(head.complete_length))
    return fails(Fit::kStartOver, "a 206 that ends before the file's end");
  if (recorded_total >= 0 && head.complete_length != recorded_total)
    return fails(Fit::kStartOver, "a 206 for a file of another length");
  const long long length = (long long)(head.last - head.first + 1);
  if (head.content_length >= 0 && head.content_length != length)
    return fails(Fit::kStartOver, "a 206 whose Content-Length disagrees with its Content-Range");
  fit.kind = Fit::kContinues;
  fit.offset = head.first;
  fit.body_length = length;
  fit.total = head.complete_length;
  return fit;
}

void ParseContentRange(const std::string& value, AnswerHead* head) {
  head->has_content_range = true;
  head->content_range_valid = false;
  unsigned long long first = 0, last = 0, total = 0;
  char star = 0;
  int used = 0;
  if (sscanf(value.c_str(), "bytes %llu-%llu/%llu%n", &first, &last, &total, &used) == 3 &&
      size_t(used) == value.size() && first <= last && last < total) {
    head->complete_length = (long long)total;
  } else if (sscanf(value.c_str(), "bytes %llu-%llu/%c%n", &first, &last, &star, &used) == 3 && star == '*' &&
             size_t(used) == value.size() && first <= last) {
    head->complete_length = -1;
  } else {
    return;
  }
  // sscanf takes a sign too: only digits count.
  if (value.find_first_of("+-", 6) != value.find('-')) return;
  if (value.size() > 6 && (value[6] < '0' || value[6] > '9')) return;
  head->first = first;
  head->last = last;
  head->content_range_valid = true;
}

DownloadJob::~DownloadJob() {
  if (request_headers_) curl_slist_free_all(request_headers_);
}

DownloadJob::DownloadJob(const std::string& url, const std::string& path,
                         std::function<bool(uint64_t, uint64_t)> progress, const TransferOptions& options,
                         size_t at_once)
    : options_(options), watchdog_(options_), progress_(std::move(progress)) {
  // A digest the address asks for and that cannot be checked fails at once.
  auto digest = DigestOfUrl(url);
  if (!digest.ok()) {
    setup_ = digest.status();
    return;
  }
  digest_ = *digest;
  if (IsReadOnlyFile(path)) {
    setup_ = Status::Error(EACCES, "replace the read-only " + path);
    return;
  }
  // Written beside the target, which it replaces only when complete. A web
  // download writes to a file of a fixed name, which stays after a failure
  // when the server can continue it later.
  url_ = url;
  web_ = resumable_ = IsWebUrl(url);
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
    // The record: the address, the validator the data was fetched under,
    // the file's length then (empty when unknown) and the length of the data
    // that was on the disk when it was written. Records of older launchers
    // end after the validator.
    std::vector<std::string> lines;
    std::string meta = ReadSmallFile(meta_);
    for (size_t at = 0, nl; (nl = meta.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(meta.substr(at, nl - at));
    std::string validator = lines.size() >= 2 ? Trim(lines[1]) : std::string();
    long long recorded_length = -1;
    if (lines.size() >= 4) {
      char* end = nullptr;
      recorded_total_ = lines[2].empty() ? -1 : strtoll(lines[2].c_str(), &end, 10);
      recorded_length = strtoll(lines[3].c_str(), &end, 10);
    }
    // A record whose data did not all reach the disk is trusted up to what did.
    if (recorded_length >= 0) file_->TrustUpTo(uint64_t(recorded_length)).IgnoreError();
    if (file_->resumed() > 0 && lines.size() >= 2 && lines[0] == url && IsPlainValue(validator)) {
      asked_from_ = (long long)file_->resumed();
      range_ = std::to_string(file_->resumed()) + "-";
      if_range_ = "If-Range: " + validator;
      // Until an answer says otherwise the data stays what the record says.
      const std::string total = recorded_total_ >= 0 ? std::to_string(recorded_total_) : std::string();
      file_->KeepWithRecord(meta_, url + "\n" + validator + "\n" + total + "\n");
    } else {
      file_->Restart().IgnoreError();
    }
  } else {
    file_ = std::make_unique<FileReplacement>(path);
  }
  if (!file_->status().ok()) {
    setup_ = file_->status();
    return;
  }
  if (digest_) {
    // Beside the transfer; the bytes of an earlier try are read back first.
    hasher_ = std::make_unique<FileHasher>(file_->DuplicateDescriptor(), digest_->algorithm);
    hasher_->Written(file_->resumed());
  }
  easy_ = NewEasy(options_);
  if (!easy_) {
    setup_ = Status::Error(ENOMEM, "start a transfer");
    return;
  }
  CURL* c = easy_.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  UseProxyFor(c, url);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, ReceiveBufferFor(at_once));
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
  if (web_) {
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

bool DownloadJob::RestartFile() {
  if (hasher_) hasher_->Restart();
  return file_->Restart().ok();
}

void DownloadJob::ResetAnswer() {
  head_ = AnswerHead{};
  etag_.clear();
  last_modified_.clear();
  ranges_ = false;
}

size_t DownloadJob::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloadJob*>(user);
  if (t->refused_ != Fit::kWhole) return 0;
  std::string_view line(data, size * count);
  auto value_of = [&](const char* name) -> std::optional<std::string> {
    size_t n = strlen(name);
    if (line.size() > n && strncasecmp(line.data(), name, n) == 0 && line[n] == ':')
      return Trim(line.substr(n + 1));
    return std::nullopt;
  };
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer: redirects have their own
    t->ResetAnswer();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    // Interim answers and followed redirects are not the file.
    if (status >= 200 && status < 300 && !t->Accept()) return 0;
  } else if (auto etag = value_of("ETag")) {
    t->etag_ = *etag;
  } else if (auto modified = value_of("Last-Modified")) {
    t->last_modified_ = *modified;
  } else if (auto ranges = value_of("Accept-Ranges")) {
    t->ranges_ = strcasecmp(ranges->c_str(), "bytes") == 0;
  } else if (auto range = value_of("Content-Range")) {
    ParseContentRange(*range, &t->head_);
    t->ranges_ = true;
  } else if (auto length = value_of("Content-Length")) {
    char* end = nullptr;
    long long n = strtoll(length->c_str(), &end, 10);
    t->head_.content_length = (end && *end == 0 && n >= 0 && !length->empty()) ? n : -1;
  }
  return size * count;
}

std::string DownloadJob::Validator() const {
  // If-Range takes a strong entity tag only.
  if (!etag_.empty() && etag_.rfind("W/", 0) != 0 && IsPlainValue(etag_)) return etag_;
  return IsPlainValue(last_modified_) ? last_modified_ : std::string();
}

void DownloadJob::Refuse(Fit::Kind kind, std::string why) {
  if (refused_ != Fit::kWhole) return;
  refused_ = kind;
  refusal_ = std::move(why);
}

// At the end of the final answer's head: continue the earlier data, start
// over when the server sends the whole file, refuse what does not fit.
bool DownloadJob::Accept() {
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &head_.status);
  fit_ = CheckAnswer(head_, asked_from_, recorded_total_);
  if (fit_.kind == Fit::kStartOver || fit_.kind == Fit::kFails) {
    Refuse(fit_.kind, fit_.why);
    return false;
  }
  accepted_ = true;
  body_ = 0;
  if (fit_.kind == Fit::kWhole && file_->resumed() > 0 && !RestartFile()) return false;
  const std::string validator = Validator();
  if (resumable_ && ranges_ && !validator.empty())
    file_->KeepWithRecord(meta_, url_ + "\n" + validator + "\n" +
                                     (fit_.total >= 0 ? std::to_string(fit_.total) : std::string()) + "\n");
  else
    file_->DropRecord();
  return true;
}

bool DownloadJob::StartOver() {
  if (refused_ != Fit::kStartOver || started_over_ || !easy_ || !file_->status().ok()) return false;
  started_over_ = true;
  refused_ = Fit::kWhole;
  refusal_.clear();
  if (!RestartFile()) return false;
  asked_from_ = -1;
  recorded_total_ = -1;
  accepted_ = false;
  held_ = false;
  body_ = 0;
  ResetAnswer();
  CURL* c = easy_.get();
  curl_easy_setopt(c, CURLOPT_RANGE, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  return true;
}

void DownloadJob::MaybeReport(curl_off_t done, curl_off_t total) {
  int percent = total > 0 ? int(done * 100 / total) : -1;
  auto now = Clock::now();
  if (percent == last_percent_ && (done == last_done_ || now - last_call_ < kProgressInterval)) return;
  last_percent_ = percent;
  last_done_ = done;
  last_total_ = total;
  last_call_ = now;
  if (progress_(uint64_t(done), uint64_t(total))) held_ = true;
}

size_t DownloadJob::OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<DownloadJob*>(user);
  const size_t n = size * count;
  if (t->refused_ != Fit::kWhole) return 0;
  if (t->held_) return CURL_WRITEFUNC_PAUSE;  // the same data comes again once released
  if (t->web_) {
    if (!t->accepted_) {
      t->Refuse(Fit::kFails, "a body before the answer's head was read");
      return 0;
    }
    if (t->fit_.body_length >= 0 && t->body_ + n > uint64_t(t->fit_.body_length)) {
      t->Refuse(Fit::kFails, "a body longer than announced");
      return 0;
    }
  }
  // A failed write stays in the file's status, which tells the caller why.
  if (!t->file_->Write(data, n).ok()) return 0;
  t->body_ += n;
  if (t->hasher_) t->hasher_->Written(t->fit_.offset + t->body_);
  return n;
}

int DownloadJob::OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                                curl_off_t ulnow) {
  auto* t = static_cast<DownloadJob*>(user);
  if (t->held_) t->watchdog_.Rest();
  if (t->watchdog_.ShouldStop(dlnow, ulnow)) return 1;
  if (!t->progress_ || t->held_) return 0;
  if (!t->web_) {
    t->MaybeReport(dlnow, dltotal);
  } else if (t->accepted_) {
    // Only the accepted answer's body counts (not a redirect's), with what
    // the partial file held before it.
    const curl_off_t done = curl_off_t(t->fit_.offset + t->body_);
    t->MaybeReport(done, t->fit_.total > 0 ? curl_off_t(t->fit_.total) : 0);
  }
  return 0;
}

Status DownloadJob::Finish(CURLcode rc) {
  if (!easy_) return setup_;
  CURL* c = easy_.get();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!file_->status().ok()) return file_->status();
  if (refused_ != Fit::kWhole) {
    // A server that answers otherwise than asked: nothing of it is kept.
    file_->DropRecord();
    return Status::Error(EPROTO, "download: " + refusal_);
  }
  const bool ended_cleanly = rc == CURLE_OK && status < 400;
  if (web_ && accepted_ && ended_cleanly && fit_.body_length >= 0 && body_ != uint64_t(fit_.body_length)) {
    // Ended where curl saw no cut, short of what was announced.
    file_->DropRecord();
    return Status::Error(EPROTO, "download: a body of " + std::to_string(body_) + " bytes, announced " +
                                     std::to_string(fit_.body_length));
  }
  if (!ended_cleanly) {
    // What came stays for the next try when the server can continue it:
    // its record is written as the partial file is let go.
    if (status >= 300) file_->DropRecord();
    long proxy_status = 0;  // of a tunnel's CONNECT
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status >= 400) status = proxy_status;
    if (status >= 400)
      return Status::Error(EIO, "download: HTTP status " + std::to_string(status) +
                                    (status == 407 ? " (the proxy wants credentials)" : ""));
    return Status::Error(EIO, std::string("download: ") + curl_easy_strerror(rc));
  }
  if (resumable_ && !accepted_ && file_->resumed() > 0 && !RestartFile())
    return file_->status();  // an empty answer: the earlier data is not part of it
  if (hasher_) {
    auto got = hasher_->Finish(fit_.offset + body_);
    if (!got.ok() || *got != digest_->hex) {
      file_->DropRecord();
      if (!got.ok()) return got.status();
      return Status::Error(EBADMSG, "download: digest mismatch: " + digest_->algorithm + " expected " +
                                        digest_->hex + ", got " + *got);
    }
  }
  if (Status committed = file_->Commit(/*durable=*/false); !committed.ok()) return committed;
  if (resumable_) unlink(meta_.c_str());
  if (progress_) {
    curl_off_t done = 0, total = 0;
    if (web_) {
      done = curl_off_t(fit_.offset + body_);
      total = fit_.total > 0 ? curl_off_t(fit_.total) : 0;
    } else {
      curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &done);
      curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
      if (total < 0) total = 0;
    }
    // The final counts, unless the last report gave them already (a fast
    // download often comes whole between two reports).
    if (done != last_done_ || total != last_total_) progress_(uint64_t(done), uint64_t(total));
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
  CURLcode rc = curl_easy_perform(job.easy());
  if (job.StartOver()) rc = curl_easy_perform(job.easy());
  return job.Finish(rc);
}

}  // namespace platform
