// Many file downloads and HTTP requests at once on one thread, with
// libcurl's multi interface: a waiting transfer costs a socket, not a thread.
// The calls are for any thread; the callbacks run on the loop's thread and
// must not block (a download that must wait for its caller holds itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/http_client.h"
#include "platform/status.h"
#include "platform/net/transfer_options.h"

namespace platform {

class TransferLoop {
 public:
  using Id = uint64_t;
  // (bytes done, bytes total; total 0 while unknown), as UrlDownloadToFile
  // reports them; true holds the download (it takes no more data) until
  // Resume.
  using HoldingProgress = std::function<bool(uint64_t done, uint64_t total)>;

  TransferLoop();
  // Ends every unfinished transfer at once, without its `done`.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Starts the thread; false when it cannot be started. Once.
  bool Start();

  // A fresh id for a transfer below.
  Id NewId();
  // UrlDownloadToFile as a transfer of the loop; `done` gets its status.
  // `options.cancel` must outlive the transfer.
  void Download(Id id, const std::string& url, const std::string& path, HoldingProgress progress,
              std::function<void(Status)> done, const TransferOptions& options);
  // SendHttpRequest as a transfer of the loop; `done` gets its result.
  void Request(Id id, const HttpTarget& target, const std::string& verb, const std::vector<std::string>& headers,
             const std::string& body, size_t max_body, std::function<void(HttpResult)> done,
             const TransferOptions& options);
  // A held download takes data again; an ended one is left alone.
  void Resume(Id id);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
