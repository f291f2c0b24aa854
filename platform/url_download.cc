#include "platform/url_download.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/curl_session.h"
#include "platform/last_error.h"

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

// The file the download is written to until it is complete.
class TempFile {
 public:
  // Creates a fresh file in the directory of `target`; check ok().
  explicit TempFile(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);  // leave room under NAME_MAX
    thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[32];
      snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(rng()));
      path_ = dir + "." + base + suffix;
      // 0666 under the umask: the same bits a plainly created file gets.
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) error_ = errno;
    created_ = fd_ >= 0;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (created_ && !committed_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

  bool Write(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  // Closes the file and renames it over `target`.
  bool CommitTo(const std::string& target) {
    if (IsReadOnlyFile(target)) {
      error_ = EACCES;
      return false;
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      fchmod(fd_, old.st_mode & 07777);  // an overwritten file would have kept its mode
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(path_.c_str(), target.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

struct Transfer {
  explicit Transfer(const TransferOptions& options) : watchdog(options) {}
  curl::Watchdog watchdog;
  TempFile* file = nullptr;
  const DownloadProgress* progress = nullptr;
  bool write_failed = false;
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
  if (!t->file->Write(data, size * count)) {
    t->write_failed = true;
    return 0;
  }
  return size * count;
}

int OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->watchdog.ShouldStop(dlnow, ulnow)) return 1;
  if (*t->progress) t->MaybeReport(dlnow, dltotal);
  return 0;
}

}  // namespace

bool UrlDownloadToFile(const std::string& url, const std::string& path,
                       const DownloadProgress& progress, const TransferOptions& options) {
  if (IsReadOnlyFile(path)) {
    SetLastError(EACCES);
    return false;
  }
  TempFile file(path);
  if (!file.ok()) {
    SetLastError(file.error());
    return false;
  }
  curl::EasyHandle easy = curl::NewEasy(options);
  if (!easy) return false;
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
  if (rc != CURLE_OK || status >= 400) {
    if (t.write_failed) SetLastError(file.error());
    return false;
  }
  if (!file.CommitTo(path)) {
    SetLastError(file.error());
    return false;
  }
  if (progress) {
    curl_off_t done = 0, total = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    progress(uint64_t(done), uint64_t(total > 0 ? total : 0));
  }
  return true;
}

}  // namespace platform
