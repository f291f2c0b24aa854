#include "platform/url_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/curl_session.h"
#include "platform/files.h"

namespace platform {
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

struct Transfer {
  explicit Transfer(const TransferOptions& options) : watchdog(options) {}
  curl::Watchdog watchdog;
  FileReplacement* file = nullptr;
  const DownloadProgress* progress = nullptr;
  // What the progress callback was last given.
  int last_percent = -2;
  curl_off_t last_done = -1;
  Clock::time_point last_call;

  void MaybeReport(curl_off_t done, curl_off_t total) {
    int percent = total > 0 ? int(done * 100 / total) : -1;
    auto now = Clock::now();
    if (percent == last_percent && (done == last_done || now - last_call < kProgressInterval))
      return;
    last_percent = percent;
    last_done = done;
    last_call = now;
    (*progress)(uint64_t(done), uint64_t(total > 0 ? total : 0));
  }
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A failed write stays in the file's status, which tells the caller why.
  return t->file->Write(data, size * count).ok() ? size * count : 0;
}

int OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->watchdog.ShouldStop(dlnow, ulnow)) return 1;
  if (*t->progress) t->MaybeReport(dlnow, dltotal);
  return 0;
}

}  // namespace

Status UrlDownloadToFile(const std::string& url, const std::string& path,
                         const DownloadProgress& progress, const TransferOptions& options) {
  if (IsReadOnlyFile(path)) return Status::Error(EACCES, "replace the read-only " + path);
  // Written beside the target, which it replaces only when complete.
  FileReplacement file(path);
  if (!file.status().ok()) return file.status();
  curl::EasyHandle easy = curl::NewEasy(options);
  if (!easy) return Status::Error(ENOMEM, "start a transfer");
  CURL* c = easy.get();
  Transfer t(options);
  t.file = &file;
  t.progress = &progress;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
  // Only what a download needs; a server redirects to the web only, never
  // to a local file or to a host and port of its choice on another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                   options.allow_file_urls ? "http,https,ftp,ftps,file" : "http,https,ftp,ftps");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (!file.status().ok()) return file.status();
  if (rc != CURLE_OK) return Status::Error(EIO, std::string("download: ") + curl_easy_strerror(rc));
  if (status >= 400) return Status::Error(EIO, "download: HTTP status " + std::to_string(status));
  if (Status committed = file.Commit(/*durable=*/false); !committed.ok()) return committed;
  if (progress) {
    curl_off_t done = 0, total = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    progress(uint64_t(done), uint64_t(total > 0 ? total : 0));
  }
  return Status::Ok();
}

}  // namespace platform
