/*
 * Reads the digest that a download's address asks for, and computes a file's digest on a separate
 * thread while the file is still being written. The writer publishes a length, or a new generation
 * after a restart, under mu_ and wakes the thread, which reads the file back up to that length.
 * Finish publishes the final length and blocks until the thread leaves either a hex result or a
 * failure. The hash only moves forward, so bytes once announced must stay as they are until a
 * restart.
 */
#include "platform/net/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace platform {
namespace {

constexpr size_t kReadSize = 1 << 20;

// A prefix is enough: "sha3-256" and "md5" count as digests here although HexLength does not know
// them, so DigestOfUrl refuses them instead of ignoring them.
bool IsDigestName(const std::string& name) {
  // Names of digest algorithms as addresses and manifests spell them.
  for (const char* prefix : {"md", "sha", "blake", "ripemd", "sm3", "whirlpool", "crc", "xxh", "gost"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Two hex digits a byte, so 256 bits give 32 bytes and 64 digits; 0 marks an algorithm that cannot
// be checked.
size_t HexLength(const std::string& algorithm) {
  if (algorithm == "sha256") return 64;
  if (algorithm == "sha512") return 128;
  return 0;
}

// Any name but "sha512" gets SHA-256, so the name must have passed DigestOfUrl, which lets only
// these two through.
const EVP_MD* Md(const std::string& algorithm) {
  return algorithm == "sha512" ? EVP_sha512() : EVP_sha256();
}

struct CtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

StatusOr<std::optional<ExpectedDigest>> DigestOfUrl(const std::string& url) {
  const size_t hash = url.find('#');
  if (hash == std::string::npos) return std::optional<ExpectedDigest>();
  const std::string fragment = url.substr(hash + 1);
  const size_t eq = fragment.find('=');
  if (eq == std::string::npos || eq == 0) return std::optional<ExpectedDigest>();
  std::string name = fragment.substr(0, eq);
  for (char& ch : name) ch = char(tolower(static_cast<unsigned char>(ch)));
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos || !IsDigestName(name))
    return std::optional<ExpectedDigest>();  // another kind of fragment: not ours
  const size_t want = HexLength(name);
  if (want == 0) return Status::Error(EINVAL, "download: the digest algorithm \"" + name + "\" is not supported");
  std::string hex = fragment.substr(eq + 1);
  for (char& ch : hex) ch = char(tolower(static_cast<unsigned char>(ch)));
  if (hex.size() != want || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Status::Error(EINVAL, "download: a malformed " + name + " digest in the address");
  return std::optional<ExpectedDigest>(ExpectedDigest{name, hex});
}

// A failure here starts no thread; it stays in failure_, and Finish returns it at once instead of
// waiting.
FileHasher::FileHasher(int fd, const std::string& algorithm) : fd_(fd), algorithm_(algorithm) {
  if (fd_ < 0) {
    failure_ = Status::Error(EBADF, "hash the download");
    return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    failure_ = Status::Error(EAGAIN, "start the download's hasher");
  }
}

// The thread is joined before the descriptor is closed, because Run may still be reading from it.
FileHasher::~FileHasher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

// The length is a total from the file's start, not the size of the last write.
void FileHasher::Written(uint64_t length) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    written_ = length;
  }
  wake_.notify_one();
}

void FileHasher::Restart() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    written_ = 0;
    ++generation_;
  }
  wake_.notify_one();
}

// For one call at the end, since the thread ends once it has a result. The length must not be
// below one announced since the last restart: bytes already hashed cannot be taken out again.
StatusOr<std::string> FileHasher::Finish(uint64_t length) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!failure_.ok()) return failure_;
  written_ = length;
  finishing_ = true;
  finish_length_ = length;
  wake_.notify_one();
  caught_up_.wait(lock, [&] { return !result_.empty() || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  return result_;
}

void FileHasher::Run() {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  std::vector<unsigned char> buf(kReadSize);
  uint64_t pos = 0, generation = 0;
  // Takes mu_ itself, so a caller that holds the lock must release it first.
  auto fail = [&](Status s) {
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = std::move(s);
    caught_up_.notify_all();
  };
  if (!ctx || EVP_DigestInit_ex(ctx.get(), Md(algorithm_), nullptr) != 1)
    return fail(Status::Error(ENOMEM, "hash the download"));
  for (;;) {
    uint64_t until;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] {
        return stop_ || generation_ != generation || written_ > pos || (finishing_ && pos >= finish_length_);
      });
      if (stop_) return;
      // Looked at before the finish test: with 5 old bytes hashed, a restart and then Finish(3),
      // the old position 5 would pass for finished and give the old content's digest.
      if (generation_ != generation) {
        generation = generation_;
        pos = 0;
        if (EVP_DigestInit_ex(ctx.get(), Md(algorithm_), nullptr) != 1) {
          lock.unlock();
          return fail(Status::Error(ENOMEM, "hash the download"));
        }
        continue;
      }
      if (finishing_ && pos >= finish_length_) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx.get(), md, &n);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned i = 0; i < n; ++i) {
          hex += kHex[md[i] >> 4];
          hex += kHex[md[i] & 15];
        }
        result_ = hex;
        caught_up_.notify_all();
        return;
      }
      // Copied so that the reading below runs without the lock and the writer is not held up by
      // the disk.
      until = written_;
    }
    while (pos < until) {
      const size_t want = size_t(std::min<uint64_t>(kReadSize, until - pos));
      ssize_t got = pread(fd_, buf.data(), want, off_t(pos));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const int err = errno;
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (generation_ != generation) break;  // truncated by a restart
        }
        // Taking the lock may have changed errno, so the error of the read is put back for the
        // status.
        errno = err;
        return fail(got < 0 ? Status::FromErrno("read the download back")
                            : Status::Error(EIO, "read the download back: it grew shorter"));
      }
      EVP_DigestUpdate(ctx.get(), buf.data(), size_t(got));
      pos += uint64_t(got);
      // A restart meanwhile makes this pass moot; the next look sees it.
      std::lock_guard<std::mutex> lock(mu_);
      if (generation_ != generation) break;
    }
  }
}

}  // namespace platform
