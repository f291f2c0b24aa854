// Shared set-up of libcurl easy handles for the platform's transfers.
// Any thread; each handle is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/transfer_options.h"

namespace platform::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A new handle with the options every transfer shares: time-outs, trust,
// user agent, no signals (workers are threads). Proxies come from the
// environment (http_proxy, https_proxy, no_proxy), libcurl's default.
// Null when libcurl cannot make one.
EasyHandle NewEasy(const TransferOptions& options);

// True when the transfer should stop; for the progress callbacks.
inline bool Cancelled(const TransferOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

}  // namespace platform::curl
