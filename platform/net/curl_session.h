// Shared set-up of libcurl easy handles for the platform's transfers.
// Any thread; each handle is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/net/transfer_options.h"

namespace platform::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A new handle with the options every transfer shares: connect time-out,
// trust, user agent, no signals (workers are threads). Null when libcurl
// cannot make one.
EasyHandle NewEasy(const TransferOptions& options);

// The proxy of `url` from GIO's resolver (platform/net/proxy.h), as the
// page's loads have it; where it cannot tell, libcurl's own reading of the
// environment stays. A proxy that asks for credentials none were given for
// fails the transfer (status 407), never a box.
void UseProxyFor(CURL* easy, const std::string& url);

// Marks the calling thread as one that runs transfers (see NewEasy's file).
void MarkTransferThread();

// Decides, in a transfer-info callback, whether the transfer should stop:
// cancelled, or no byte moved either way for the stall time. (libcurl's own
// low-speed check averages over several seconds and fires late after a burst.)
// libcurl calls that callback at least about once a second while idle.
class Watchdog {
 public:
  explicit Watchdog(const TransferOptions& options)
      : options_(options), last_move_(std::chrono::steady_clock::now()) {}

  bool ShouldStop(curl_off_t dlnow, curl_off_t ulnow) {
    if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) return true;
    auto now = std::chrono::steady_clock::now();
    if (dlnow != dl_ || ulnow != ul_) {
      dl_ = dlnow;
      ul_ = ulnow;
      last_move_ = now;
      return false;
    }
    return now - last_move_ >= std::chrono::seconds(options_.stall_timeout_s);
  }
  // A transfer held by its owner is not stalled: the time starts again.
  void Rest() { last_move_ = std::chrono::steady_clock::now(); }

 private:
  const TransferOptions& options_;
  std::chrono::steady_clock::time_point last_move_;
  curl_off_t dl_ = 0, ul_ = 0;
};

}  // namespace platform::curl
