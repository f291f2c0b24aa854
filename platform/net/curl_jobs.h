// The file download and the HTTP request as libcurl easy handles that a
// caller drives: the blocking calls perform them, the transfer loop runs
// many on one multi handle. Each object is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/curl_session.h"
#include "platform/net/digest.h"
#include "platform/os/files.h"
#include "platform/net/http_client.h"
#include "platform/net/url_download.h"

namespace platform::curl {

// The head of the answer a download is given, as far as the body's fit
// depends on it.
struct AnswerHead {
  long status = 0;
  long long content_length = -1;  // -1: none
  bool has_content_range = false;
  bool content_range_valid = false;  // "bytes FIRST-LAST/TOTAL" or ".../*"
  uint64_t first = 0, last = 0;
  long long complete_length = -1;  // -1: "*"
};

// What a download does with an answer, judged before its first byte.
struct Fit {
  enum Kind {
    kWhole,      // the body is the whole file
    kContinues,  // the body continues the partial file at `offset`
    kStartOver,  // a 206 that does not fit what was asked: ask again without Range
    kFails,      // the answer cannot be the file
  } kind = kWhole;
  uint64_t offset = 0;
  long long body_length = -1;  // the body's length, -1 while unknown
  long long total = -1;        // the file's length, -1 while unknown
  const char* why = "";
};

// `asked_from`: the Range "bytes=N-" the request carried, -1 without one;
// `recorded_total`: the file's length the partial file was recorded with,
// -1 when unknown.
Fit CheckAnswer(const AnswerHead& head, long long asked_from, long long recorded_total);
// Parses a Content-Range value into `head`.
void ParseContentRange(const std::string& value, AnswerHead* head);

// The receive buffer of a download that starts while `at_once` downloads
// (itself included) run: large for a few, so that a fast link takes few
// reads, and smaller the more run, so that a thousand at once hold a few
// tens of MiB of buffers rather than hundreds (libcurl fills the whole
// buffer on a fast link and keeps it until the transfer ends).
long ReceiveBufferFor(size_t at_once);

class DownloadJob {
 public:
  // `progress` may be empty; it returns true to hold the transfer (see Hold).
  // `at_once`: the downloads running beside it, itself included.
  DownloadJob(const std::string& url, const std::string& path,
              std::function<bool(uint64_t, uint64_t)> progress, const TransferOptions& options,
              size_t at_once = 1);
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Null when the download could not be set up; Finish then tells why.
  CURL* easy() const { return easy_.get(); }
  // While held the transfer takes no data: its next write pauses it, and
  // the driver un-pauses it after Release. The stall watch rests meanwhile.
  bool held() const { return held_; }
  void Release() { held_ = false; }
  // After the transfer ended: true when the job has set itself up to be
  // performed once more, as a plain request (a resume answered by a 206 that
  // does not fit). The driver performs the handle again and calls Finish
  // only after that.
  bool StartOver();
  // Once, after the transfer ended with `rc` (ignored without a handle).
  Status Finish(CURLcode rc);

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static int OnTransferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);
  void MaybeReport(curl_off_t done, curl_off_t total);
  // At the end of a final answer's head: whether the body is to be taken.
  bool Accept();
  void Refuse(Fit::Kind kind, std::string why);
  std::string Validator() const;
  void ResetAnswer();
  // The file starts over from empty, and so does its digest.
  bool RestartFile();

  std::string url_;
  bool web_ = false;  // http(s): the answers' heads are read and checked
  // An http(s) download continues its partial file of an earlier try when
  // the server's validator of then still holds.
  bool resumable_ = false;
  std::string partial_, meta_;
  std::string range_, if_range_;
  long long asked_from_ = -1;
  long long recorded_total_ = -1;
  bool started_over_ = false;
  curl_slist* request_headers_ = nullptr;
  // Of the answer being received.
  AnswerHead head_;
  std::string etag_, last_modified_;
  bool ranges_ = false;
  bool accepted_ = false;  // the final answer's head was read and fits
  Fit fit_;
  uint64_t body_ = 0;  // bytes of the accepted answer's body written
  // A refusal stays: no later write or un-pause may take data after it.
  Fit::Kind refused_ = Fit::kWhole;
  std::string refusal_;

  TransferOptions options_;
  Watchdog watchdog_;
  Status setup_;
  std::unique_ptr<FileReplacement> file_;
  std::optional<ExpectedDigest> digest_;
  std::unique_ptr<FileHasher> hasher_;  // while a digest is asked for
  std::function<bool(uint64_t, uint64_t)> progress_;
  EasyHandle easy_;
  bool held_ = false;
  int last_percent_ = -2;
  curl_off_t last_done_ = -1, last_total_ = -1;  // of the last call of progress_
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
