// A download's check against the digest its address names in its fragment
// ("#sha256=<hex>", "#sha512=<hex>"), as package tools write it. The bytes
// are hashed on a thread of the hasher's own, read back from the file as the
// transfer says how far it has written, so the transfer's write path only
// tells a number.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/status.h"

namespace platform {

struct ExpectedDigest {
  std::string algorithm;  // "sha256" or "sha512"
  std::string hex;        // lowercase
};

// The digest the address's fragment asks for; nullopt when it asks for none
// (no fragment, or one that is not a digest). A fragment that names a digest
// algorithm ("md5=", "sha1=", "sha3-256=", "blake2b=", ...) other than
// sha256 and sha512, or one of those with a value that is not its digest in
// hex, is an EINVAL failure: such a download must not run unchecked.
StatusOr<std::optional<ExpectedDigest>> DigestOfUrl(const std::string& url);

// Hashes the first bytes of a file while another thread writes it. The
// calls are for the writer's thread; the hashing runs on the hasher's.
class FileHasher {
 public:
  // `fd` is the hasher's own descriptor of the file (closed by it); reads
  // use pread, so it may share the writer's offset.
  FileHasher(int fd, const std::string& algorithm);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The file holds `length` bytes that belong to the content from its start.
  void Written(uint64_t length);
  // The file starts over from empty. Call it before emptying the file.
  void Restart();
  // Waits until the first `length` bytes are hashed; their digest in hex.
  StatusOr<std::string> Finish(uint64_t length);

 private:
  void Run();

  int fd_;
  std::string algorithm_;
  std::mutex mu_;
  std::condition_variable wake_, caught_up_;
  uint64_t written_ = 0;      // guarded by mu_
  uint64_t generation_ = 0;   // guarded by mu_; a Restart moves it on
  bool stop_ = false;
  Status failure_;            // guarded by mu_
  std::string result_;        // guarded by mu_; set once the hasher ended
  bool finishing_ = false;
  uint64_t finish_length_ = 0;
  std::thread thread_;
};

}  // namespace platform
