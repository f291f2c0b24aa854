// Settings shared by the curl-based transfers (file download, HTTP client).
// A plain value; copy it freely.
#pragma once

#include <atomic>
#include <string>

namespace platform {

struct TransferOptions {
  // Giving up on a connection that does not come up.
  long connect_timeout_s = 30;
  // A transfer that receives no data for this long ends as a failure.
  long stall_timeout_s = 60;
  // Trust store in PEM; empty means the system's certificate store.
  std::string ca_file;
  // User-Agent of HTTP requests; empty sends none.
  std::string user_agent;
  // When set and true, a running transfer ends soon as a failure. Must
  // outlive the transfer.
  const std::atomic<bool>* cancel = nullptr;
  // Lets a download read file:// addresses, for tests of the download layer
  // without a server. The launcher never sets it.
  bool allow_file_urls = false;
};

}  // namespace platform
