#include "platform/os/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/os/last_error.h"

namespace platform {

bool IsWouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

namespace {

bool Resolve(const char* host, int32_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(uint16_t(port));
  if (host && inet_aton(host, &out->sin_addr)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host && *host ? host : nullptr, nullptr, &hints, &found);
  if (rc != 0) {
    SetLastError(rc == EAI_SYSTEM ? errno : rc);
    return false;
  }
  out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Readiness is level-triggered while the notifications it stands in for are
// not: each kind is armed by the call that re-enables it on Windows (Select,
// Receive, a send that would block) and disarmed when delivered, and the fd is
// polled only for what is both selected and armed. So a handler that does not
// read or write never makes the loop spin.
class TcpSocket final : public AsyncSocket {
 public:
  TcpSocket(EventLoop& loop, Handler* handler)
      : loop_(loop), handler_(handler), deadline_(loop, [this] { OnDeadline(); }) {}
  ~TcpSocket() override { Close(); }

  bool Create() override {
    if (fd_ >= 0) {
      SetLastError(EISCONN);
      return false;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    // Every socket starts non-blocking, whatever the last one was.
    blocking_ = false;
    ResetFlags();
    return true;
  }

  bool SetBlocking(bool blocking) override {
    if (fd_ < 0) return Fail(EBADF);
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    blocking_ = blocking;
    return true;
  }

  bool Connect(const char* host, int32_t port, int limit_ms) override {
    if (fd_ < 0) return Fail(EBADF);
    sockaddr_in address;
    if (!Resolve(host, port, &address)) return false;
    return blocking_ ? ConnectBlocking(address, limit_ms) : ConnectAsync(address, limit_ms);
  }

  bool Select(unsigned events) override {
    if (fd_ < 0) return Fail(EBADF);
    selected_ = events;
    read_armed_ = write_armed_ = true;
    parked_ = peek_parked_ = false;
    // An attempt that ran out of time while nobody listened reports now.
    if (phase_ == Phase::kConnecting && connect_expired_ && (events & kSocketConnect))
      deadline_.StartOnce(0);
    Update();
    return true;
  }

  int Send(const void* data, int count) override {
    if (fd_ < 0) {
      Fail(EBADF);
      return -1;
    }
    parked_ = false;
    ssize_t n;
    do n = send(fd_, data, size_t(count), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      SetLastErrorFromErrno();
      if (IsWouldBlock(errno)) write_armed_ = true;
      Update();
    }
    return int(n);
  }

  int Receive(void* data, int room) override {
    if (fd_ < 0) {
      Fail(EBADF);
      return -1;
    }
    read_armed_ = true;
    parked_ = peek_parked_ = false;
    ssize_t n = 0;
    if (room > 0) {
      do n = recv(fd_, data, size_t(room), 0);
      while (n < 0 && errno == EINTR);
      if (n < 0) SetLastErrorFromErrno();
    }
    Update();
    return int(n);
  }

  void Close() override {
    watch_.reset();
    deadline_.Stop();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    ResetFlags();
  }

  bool IsOpen() const override { return fd_ >= 0; }

 private:
  enum class Phase { kIdle, kConnecting, kConnected, kFailed };

  bool Fail(int error) {
    SetLastError(error);
    return false;
  }

  void ResetFlags() {
    phase_ = Phase::kIdle;
    selected_ = 0;
    read_armed_ = write_armed_ = false;
    close_reported_ = peek_parked_ = parked_ = connect_expired_ = false;
  }

  bool ConnectAsync(const sockaddr_in& address, int limit_ms) {
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      SetLastErrorFromErrno();
      return false;
    }
    // Even a connect that completed at once is reported as pending: the
    // caller learns of every outcome through OnConnect.
    phase_ = Phase::kConnecting;
    if (limit_ms > 0) deadline_.StartOnce(unsigned(limit_ms));
    Update();
    SetLastError(EINPROGRESS);
    return false;
  }

  bool ConnectBlocking(const sockaddr_in& address, int limit_ms) {
    // Waits in poll rather than in connect, so that the limit holds.
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      error = errno;
      if (error == EINPROGRESS) error = WaitConnected(limit_ms);
    }
    fcntl(fd_, F_SETFL, flags);
    if (error) return Fail(error);
    phase_ = Phase::kConnected;
    return true;
  }

  int WaitConnected(int limit_ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
    for (;;) {
      int wait_ms = -1;
      if (limit_ms > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        wait_ms = int(left.count());
      }
      pollfd p{fd_, POLLOUT, 0};
      const int rc = poll(&p, 1, wait_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return errno;
      if (rc == 0) continue;  // the clock above decides
      const int error = PendingError(fd_);
      return error ? error : (p.revents & POLLOUT ? 0 : ECONNREFUSED);
    }
  }

  void OnDeadline() {
    deadline_.Stop();
    if (phase_ != Phase::kConnecting) return;
    connect_expired_ = true;
    if (selected_ & kSocketConnect) FinishConnect(ETIMEDOUT);
  }

  void FinishConnect(int error) {
    deadline_.Stop();
    phase_ = error ? Phase::kFailed : Phase::kConnected;
    read_armed_ = write_armed_ = error == 0;
    Update();
    handler_->OnConnect(error);  // may close or re-create this socket: touch nothing after
  }

  void Update() {
    unsigned want = 0;
    if (fd_ >= 0 && !parked_) {
      if (phase_ == Phase::kConnecting) {
        if ((selected_ & kSocketConnect) && !connect_expired_) want = FdWatch::kWritable;
      } else if (phase_ == Phase::kConnected) {
        if (((selected_ & kSocketRead) && read_armed_) ||
            ((selected_ & kSocketClose) && !close_reported_ && !peek_parked_))
          want |= FdWatch::kReadable;
        if ((selected_ & kSocketWrite) && write_armed_) want |= FdWatch::kWritable;
      }
    }
    if (!want) {
      watch_.reset();  // hang-ups are always reported: an idle watch would spin
    } else if (!watch_) {
      watch_ = std::make_unique<FdWatch>(loop_, fd_, want, [this](unsigned ready) { OnReady(ready); });
    } else if (watch_->interest() != want) {
      watch_->SetInterest(want);
    }
  }

  void OnReady(unsigned ready) {
    if (fd_ < 0) return;
    const bool broken = ready & (FdWatch::kHangup | FdWatch::kError);
    if (phase_ == Phase::kConnecting) {
      if (!(selected_ & kSocketConnect) || connect_expired_) return Update();
      int error = PendingError(fd_);
      if (!error && !(ready & FdWatch::kWritable)) error = ECONNREFUSED;
      return FinishConnect(error);
    }
    if (phase_ != Phase::kConnected) return Update();
    const bool readable = (ready & FdWatch::kReadable) || broken;
    if (readable && (selected_ & kSocketRead) && read_armed_) {
      read_armed_ = false;
      Update();
      return handler_->OnReceive(0);
    }
    if (((ready & FdWatch::kWritable) || broken) && (selected_ & kSocketWrite) && write_armed_) {
      write_armed_ = false;
      Update();
      return handler_->OnSend(0);
    }
    if (readable && (selected_ & kSocketClose) && !close_reported_) {
      char byte;
      const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && !IsWouldBlock(errno) && errno != EINTR)) {
        close_reported_ = true;
        const int error = n == 0 ? 0 : errno;
        Update();
        return handler_->OnClose(error);
      }
      if (n > 0) peek_parked_ = true;  // data first; the close shows once it is read
      return Update();
    }
    // Ready for something nobody selected: wait for the next call.
    parked_ = true;
    Update();
  }

  EventLoop& loop_;
  Handler* handler_;
  int fd_ = -1;
  bool blocking_ = false;
  Phase phase_ = Phase::kIdle;
  unsigned selected_ = 0;
  bool read_armed_ = false, write_armed_ = false;
  bool close_reported_ = false, peek_parked_ = false, parked_ = false;
  bool connect_expired_ = false;
  std::unique_ptr<FdWatch> watch_;
  Timer deadline_;
};

}  // namespace

std::unique_ptr<AsyncSocket> NewTcpSocket(EventLoop& loop, AsyncSocket::Handler* handler) {
  return std::make_unique<TcpSocket>(loop, handler);
}

}  // namespace platform
