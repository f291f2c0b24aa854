// The file download and the HTTP request as libcurl easy handles that a
// caller drives: the blocking calls perform them, the transfer loop runs
// many on one multi handle. Each object is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/curl_session.h"
#include "platform/os/files.h"
#include "platform/net/http_client.h"
#include "platform/net/url_download.h"

namespace platform::curl {

class DownloadJob {
 public:
  // `progress` may be empty; it returns true to hold the transfer (see Hold).
  DownloadJob(const std::string& url, const std::string& path,
              std::function<bool(uint64_t, uint64_t)> progress, const TransferOptions& options);
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Null when the download could not be set up; Finish then tells why.
  CURL* easy() const { return easy_.get(); }
  // While held the transfer takes no data: its next write pauses it, and
  // the driver un-pauses it after Release. The stall watch rests meanwhile.
  bool held() const { return held_; }
  void Release() { held_ = false; }
  // Once, after the transfer ended with `rc` (ignored without a handle).
  Status Finish(CURLcode rc);

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static int OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
  void MaybeReport(curl_off_t done, curl_off_t total);
  bool StartBody();
  std::string Validator() const;

  std::string url_;
  // An http(s) download continues its partial file of an earlier try when
  // the server's validator of then still holds.
  bool resumable_ = false;
  std::string partial_, meta_;
  std::string range_, if_range_;
  curl_slist* request_headers_ = nullptr;
  // Of the response being received.
  std::string etag_, last_modified_;
  bool ranges_ = false;
  long long range_start_ = -1;
  bool body_started_ = false;
  uint64_t offset_ = 0;  // bytes of the file from the earlier try

  TransferOptions options_;
  Watchdog watchdog_;
  Status setup_;
  std::unique_ptr<FileReplacement> file_;
  std::function<bool(uint64_t, uint64_t)> progress_;
  EasyHandle easy_;
  bool held_ = false;
  int last_percent_ = -2;
  curl_off_t last_done_ = -1;
  std::chrono::steady_clock::time_point last_call_;
};

class HttpJob {
 public:
  HttpJob(const HttpTarget& target, const std::string& verb, const std::vector<std::string>& headers,
          std::string_view body, size_t max_body, const TransferOptions& options);
  HttpJob(const HttpJob&) = delete;
  HttpJob& operator=(const HttpJob&) = delete;

  // Null when the request cannot be opened; Finish then gives a failure.
  CURL* easy() const { return easy_.get(); }
  HttpResult Finish(CURLcode rc);

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* user);
  static int OnTransferInfo(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  TransferOptions options_;
  Watchdog watchdog_;
  std::string method_, body_, url_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, curl_slist_free_all};
  EasyHandle easy_;
  size_t max_body_ = 0;
  std::string reply_;
  bool not_ok_ = false;  // the status was read and is not 200: the body is not wanted
};

}  // namespace platform::curl
