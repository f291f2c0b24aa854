// UNIX stream sockets of the page channel: private to this user and launcher.
// Any thread. A peer that has gone is the failure EPIPE.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Where a read puts its bytes: straight into the reader's own buffer.
class Inbox {
 public:
  // Space at the end of the buffer for the next read, at least one byte;
  // *size is set to how much.
  virtual char* Room(size_t* size) = 0;
  // `n` bytes were written at Room().
  virtual void Wrote(size_t n) = 0;

 protected:
  ~Inbox() = default;
};

// Listens on a fresh abstract address with a random name; gives the fd
// (non-blocking, close-on-exec) and sets the address.
StatusOr<int> ListenPrivate(std::string* address);
// Accepts one pending peer whose uid is ours: EAGAIN when none waits, EPERM
// when the peer belongs to someone else (that peer is closed).
StatusOr<int> AcceptOwnUser(int listen_fd);
// Connects (blocking) to an address made by ListenPrivate.
StatusOr<int> ConnectPrivate(const std::string& address);
// A random token of 32 hex digits from the kernel's generator.
std::string RandomToken();

// Writes all of `data` to a non-blocking fd; while the peer does not take it,
// what the peer sends meanwhile is read into `inbox` so two writers never
// deadlock. A failure when the peer is gone.
Status WriteAllReading(int fd, std::string_view data, Inbox& inbox);
// Reads what is there into `inbox` (waiting up to timeout_ms for the first
// byte, -1 forever); ok also when nothing came. A failure when the peer is
// gone.
Status ReadSome(int fd, Inbox& inbox, int timeout_ms);
// Reads at most `n` bytes that are there into `buf`: their count, 0 when
// none waits, -1 when the peer is gone or the read failed.
long ReadUpTo(int fd, char* buf, size_t n);
// Like ReadSome, but first tries for up to spin_us without sleeping (where
// there is a second CPU): an answer that comes that fast saves a wake-up.
Status ReadSomeSpinning(int fd, Inbox& inbox, int spin_us, int timeout_ms = -1);

}  // namespace platform
