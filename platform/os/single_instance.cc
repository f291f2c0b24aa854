#include "platform/os/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr char kRaise[] = "raise\n";

// Stable across builds and versions, so that any two launchers of one data
// folder meet.
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

socklen_t Address(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path + 1, name.data(), name.size());  // abstract: a NUL first
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Asks the holder of `name` to come forward: EEXIST when it is ours and heard.
Status AskHolder(const sockaddr_un& addr, socklen_t len) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno("socket");
  Status told = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0
                    ? Status::FromErrno("reach the running launcher")
                : !SameUser(fd) ? Status::Error(EPERM, "the running launcher's socket belongs to another user")
                : send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) != ssize_t(sizeof kRaise - 1)
                    ? Status::FromErrno("tell the running launcher")
                    : Status::Error(EEXIST, "a launcher of this data folder runs already");
  close(fd);
  return told;
}

}  // namespace

std::string SingleInstance::SocketName(const std::string& key) {
  char name[64];
  std::snprintf(name, sizeof name, "zl-instance-%u-%016llx", unsigned(getuid()),
                static_cast<unsigned long long>(Fnv1a(key)));
  return name;
}

StatusOr<std::unique_ptr<SingleInstance>> SingleInstance::Claim(EventLoop& loop, const std::string& key,
                                                                std::function<void()> on_later_start) {
  sockaddr_un addr;
  const socklen_t len = Address(SocketName(key), &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno("socket");
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    Status bound = Status::FromErrno("claim the data folder");
    close(fd);
    return errno == EADDRINUSE ? AskHolder(addr, len) : bound;
  }
  if (listen(fd, 4) != 0) {
    Status listening = Status::FromErrno("listen");
    close(fd);
    return listening;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(loop, fd, std::move(on_later_start)));
}

SingleInstance::SingleInstance(EventLoop& loop, int fd, std::function<void()> on_later_start)
    : fd_(fd),
      on_later_start_(std::move(on_later_start)),
      watch_(loop, fd, FdWatch::kReadable, [this](unsigned) { OnReadable(); }) {}

SingleInstance::~SingleInstance() { close(fd_); }

void SingleInstance::OnReadable() {
  for (;;) {
    int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;  // EAGAIN: all taken
    // A later start says so at once; nothing but its one line is read, and
    // only from this user.
    // The line was sent right after connecting; a peer that says nothing
    // costs the window a fifth of a second at most.
    bool asked = false;
    pollfd p{peer, POLLIN, 0};
    if (SameUser(peer) && poll(&p, 1, 200) == 1) {
      char buf[sizeof kRaise] = {};
      ssize_t n = recv(peer, buf, sizeof kRaise - 1, MSG_DONTWAIT);
      asked = n == ssize_t(sizeof kRaise - 1) && std::memcmp(buf, kRaise, size_t(n)) == 0;
    }
    close(peer);
    if (asked && on_later_start_) on_later_start_();
  }
}

}  // namespace platform
