/*
 * Carries a byte stream between two processes of one user over an abstract UNIX socket. One side
 * listens and accepts, checking the peer's uid; the other connects with the address text. Both
 * ends come out non-blocking, so the functions that may wait do so in poll. Incoming bytes pass
 * through the caller's Inbox, also while a write is held up.
 */
#include "platform/os/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

Status PeerGone() { return Status::Error(EPIPE, "the peer closed the channel"); }

// Abstract names start with a NUL byte; the address text carries it as '@'.
socklen_t MakeAddress(const std::string& address, sockaddr_un* sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  size_t n = std::min(address.size(), sizeof sa->sun_path);
  std::memcpy(sa->sun_path, address.data(), n);
  if (n && sa->sun_path[0] == '@') sa->sun_path[0] = '\0';
  // In an abstract name each byte within the length counts, zeros included, so the length must end
  // with the name: "@ab" gives the offset of sun_path plus 3. The full structure size would name a
  // different address.
  return socklen_t(offsetof(sockaddr_un, sun_path) + n);
}

// The results go unchecked because the kernel may grant less, and smaller buffers only cost more
// round trips.
void Tune(int fd) {
  int size = 1 << 20;  // fewer round trips for big texts
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

std::string RandomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += size_t(n);
    else if (errno != EINTR) break;
  }
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", so 16 bytes give 32 digits.
    t.push_back(hex[b >> 4]);
    t.push_back(hex[b & 15]);
  }
  return t;
}

StatusOr<int> ListenPrivate(std::string* address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno("socket");
  std::string name = "@zumra-launcher-" + std::to_string(getpid()) + "-" + RandomToken();
  sockaddr_un sa;
  socklen_t len = MakeAddress(name, &sa);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, 8) != 0) {
    // The status is taken before close, which may change errno.
    Status failed = Status::FromErrno("listen on " + name);
    close(fd);
    return failed;
  }
  *address = name;
  return fd;
}

StatusOr<int> AcceptOwnUser(int listen_fd) {
  // On Linux an accepted socket does not inherit the listener's flags, so they are given again.
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return Status::FromErrno("accept");
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the peer connected; they are not something the peer
  // sends.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    close(fd);
    return Status::Error(EPERM, "a peer of another user");
  }
  Tune(fd);
  return fd;
}

StatusOr<int> ConnectPrivate(const std::string& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno("socket");
  sockaddr_un sa;
  socklen_t len = MakeAddress(address, &sa);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    Status failed = Status::FromErrno("connect to " + address);
    close(fd);
    return failed;
  }
  Tune(fd);
  // Set only after connecting: a non-blocking connect would fail with EAGAIN while the listener's
  // queue is full, where this one waits.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

namespace {
// One read into the inbox: >0 bytes, 0 the peer is gone, -1 errno is set.
ssize_t ReadInto(int fd, Inbox& inbox, size_t* room) {
  // Room is asked once and stays valid across interrupted tries; Wrote follows only when bytes
  // arrived.
  char* at = inbox.Room(room);
  ssize_t n;
  do n = read(fd, at, *room);
  while (n < 0 && errno == EINTR);
  if (n > 0) inbox.Wrote(size_t(n));
  return n;
}

// Reads until the socket is empty, after a first read that gave `n` of `room`.
Status Drain(int fd, Inbox& inbox, ssize_t n, size_t room) {
  // A read that leaves room has emptied the socket, which saves a further call: 100 bytes into
  // 4096 ends the loop, 4096 into 4096 reads again.
  while (size_t(n) == room) {
    n = ReadInto(fd, inbox, &room);
    // What was read before the end is already in the inbox, although the call reports a failure.
    if (n == 0) return PeerGone();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Ok();
      return Status::FromErrno("read the channel");
    }
  }
  return Status::Ok();
}

bool Alone() {
  // Worked out once, on first use; a later change of the CPU affinity goes unnoticed. If the mask
  // cannot be read, more than one CPU is assumed.
  static const bool alone = [] {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) < 2;
  }();
  return alone;
}
}  // namespace

Status ReadSome(int fd, Inbox& inbox, int timeout_ms) {
  // At most two rounds: a read without waiting, then one more after poll.
  for (bool waited = false;; waited = true) {
    size_t room = 0;
    const ssize_t n = ReadInto(fd, inbox, &room);
    if (n > 0) return Drain(fd, inbox, n, room);
    if (n == 0) return PeerGone();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("read the channel");
    if (waited || timeout_ms == 0) return Status::Ok();
    pollfd p{fd, POLLIN, 0};
    int r;
    // Only an endless wait is resumed after a signal. With a finite timeout a restart would begin
    // the full time again, so the signal ends the wait and one last read follows.
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR && timeout_ms < 0);
    if (r == 0) return Status::Ok();
    if (r < 0 && errno != EINTR) return Status::FromErrno("poll the channel");
    // Read what woke us, then return.
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return Status::Error(EPIPE, "the channel broke");
  }
}

long ReadUpTo(int fd, char* buf, size_t n) {
  // Without this, recv would return 0 for an empty request, which below means that the peer is
  // gone.
  if (n == 0) return 0;
  for (;;) {
    const ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got > 0) return long(got);
    if (got == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

Status ReadSomeSpinning(int fd, Inbox& inbox, int spin_us, int timeout_ms) {
  // On one CPU the answer cannot come while we spin: there each try first
  // hands the CPU to whoever is ready, mostly the peer.
  const bool alone = Alone();
  auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
  // The test comes last, so one read is tried even with spin_us at 0.
  do {
    if (alone) sched_yield();
    size_t room = 0;
    const ssize_t n = ReadInto(fd, inbox, &room);
    if (n > 0) return Drain(fd, inbox, n, room);  // and whatever else is there
    if (n == 0) return PeerGone();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("read the channel");
  } while (std::chrono::steady_clock::now() < end);
  // The timeout starts here, on top of the time spent spinning.
  return ReadSome(fd, inbox, timeout_ms);
}

Status WriteAllReading(int fd, std::string_view data, Inbox& inbox) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Status::FromErrno("write the channel");
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return Status::FromErrno("poll the channel");
    // Reading comes before the hang-up test so that the peer's last bytes still reach the inbox.
    // After an interrupted poll revents is still 0, and the loop simply sends again.
    if (p.revents & POLLIN)
      if (Status read = ReadSome(fd, inbox, 0); !read.ok()) return read;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return PeerGone();
  }
  return Status::Ok();
}

}  // namespace platform
