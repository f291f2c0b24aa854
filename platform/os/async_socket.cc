#include "platform/os/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/os/last_error.h"

namespace platform {

bool IsWouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

namespace {

// One address to try, as the resolver gave it.
struct Target {
  sockaddr_storage address{};
  socklen_t size = 0;
  int family() const { return address.ss_family; }
};

// A literal address ("192.168.1.2", the older forms inet_aton takes, "::1",
// "[::1]"); false for a host name.
bool ParseLiteral(const char* host, uint16_t port, Target* out) {
  if (!host) return false;
  std::string text = host;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  *out = Target{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out->address);
  if (inet_aton(text.c_str(), &v4->sin_addr)) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out->size = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->address);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out->size = sizeof *v6;
    return true;
  }
  return false;
}

// The resolver's addresses, the families interleaved from the first one's
// (as browsers try them): A1 B1 A2 B2 ...
std::vector<Target> Interleaved(const std::vector<Target>& found) {
  std::vector<Target> first, second;
  for (const Target& t : found) (t.family() == found.front().family() ? first : second).push_back(t);
  std::vector<Target> out;
  for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < second.size()) out.push_back(second[i]);
  }
  return out;
}

// A host name resolved on a thread of its own: the main thread never waits
// on a name server. The thread keeps the object alive until it is done, so
// a socket may give up on it at any time.
struct Resolution {
  int ready_fd = -1;  // readable once done
  std::mutex mu;
  bool done = false;
  int error = 0;  // errno, or a negative EAI_* code
  std::vector<Target> targets;

  ~Resolution() {
    if (ready_fd >= 0) close(ready_fd);
  }

  static std::shared_ptr<Resolution> Start(const std::string& host, uint16_t port, int* error) {
    auto r = std::make_shared<Resolution>();
    r->ready_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->ready_fd < 0) {
      *error = errno;
      return nullptr;
    }
    try {
      std::thread([r, host, port] { r->Run(host, port); }).detach();
    } catch (const std::exception&) {
      *error = EAGAIN;
      return nullptr;
    }
    return r;
  }

  void Run(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), nullptr, &hints, &found);
    const int saved = errno;
    std::vector<Target> list;
    for (addrinfo* a = found; rc == 0 && a; a = a->ai_next) {
      if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Target t;
      std::memcpy(&t.address, a->ai_addr, a->ai_addrlen);
      t.size = a->ai_addrlen;
      if (t.family() == AF_INET) reinterpret_cast<sockaddr_in*>(&t.address)->sin_port = htons(port);
      else reinterpret_cast<sockaddr_in6*>(&t.address)->sin6_port = htons(port);
      list.push_back(t);
    }
    if (found) freeaddrinfo(found);
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      error = rc == 0 ? (list.empty() ? EAI_NONAME : 0) : (rc == EAI_SYSTEM ? saved : rc);
      if (!list.empty()) targets = Interleaved(list);
    }
    const uint64_t one = 1;
    (void)!write(ready_fd, &one, sizeof one);
  }
};

// How long an attempt has the connection to itself before the next address
// is tried beside it.
constexpr int kNextAttemptMs = 250;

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
      : loop_(loop),
        handler_(handler),
        deadline_(loop, [this] { OnDeadline(); }),
        next_attempt_(loop, [this] { StartNextAttempt(); }) {}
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
    if (phase_ != Phase::kIdle) return Fail(EALREADY);
    const uint16_t p = uint16_t(port);
    Target literal;
    if (ParseLiteral(host, p, &literal)) {
      targets_ = {literal};
      return blocking_ ? ConnectBlocking(nullptr, limit_ms) : ConnectAsync(nullptr, limit_ms);
    }
    int error = 0;
    std::shared_ptr<Resolution> r = Resolution::Start(host ? host : "", p, &error);
    if (!r) return Fail(error);
    return blocking_ ? ConnectBlocking(r, limit_ms) : ConnectAsync(r, limit_ms);
  }

  bool Select(unsigned events) override {
    if (fd_ < 0) return Fail(EBADF);
    selected_ = events;
    read_armed_ = write_armed_ = true;
    parked_ = peek_parked_ = false;
    // An attempt that ended while nobody listened reports now.
    if (phase_ == Phase::kConnecting && (connect_expired_ || unreported_) && (events & kSocketConnect))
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
    DropAttempts();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    ResetFlags();
  }

  bool IsOpen() const override { return fd_ >= 0; }

 private:
  enum class Phase { kIdle, kConnecting, kConnected, kFailed };
  struct Attempt {
    int fd = -1;
    std::unique_ptr<FdWatch> watch;
  };

  bool Fail(int error) {
    SetLastError(error);
    return false;
  }

  void ResetFlags() {
    phase_ = Phase::kIdle;
    selected_ = 0;
    read_armed_ = write_armed_ = false;
    close_reported_ = peek_parked_ = parked_ = connect_expired_ = unreported_ = false;
    last_error_ = 0;
  }

  // Attempts, resolution and their timers go; the socket itself stays.
  void DropAttempts() {
    next_attempt_.Stop();
    resolved_watch_.reset();
    resolution_.reset();
    for (Attempt& a : attempts_) {
      a.watch.reset();
      close(a.fd);
    }
    attempts_.clear();
    targets_.clear();
    next_target_ = 0;
  }

  // A new non-blocking socket of the target's family connecting to it; -1
  // with last_error_ set when it failed at once.
  int Dial(const Target& t) {
    int fd = socket(t.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error_ = errno;
      return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&t.address), t.size) != 0 && errno != EINPROGRESS) {
      last_error_ = errno;
      close(fd);
      return -1;
    }
    return fd;
  }

  // The socket now is the one that connected: `fd` replaces the one Create
  // made (whose family may not have been the target's).
  void Adopt(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking_ ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    watch_.reset();
    close(fd_);
    fd_ = fd;
  }

  bool ConnectAsync(std::shared_ptr<Resolution> r, int limit_ms) {
    phase_ = Phase::kConnecting;
    if (!r) {
      // A literal: a connect that fails at once says so at once.
      const int fd = Dial(targets_.front());
      if (fd < 0) {
        const int error = last_error_;
        DropAttempts();
        phase_ = Phase::kIdle;
        return Fail(error);
      }
      next_target_ = 1;
      Watch(fd);
    } else {
      resolution_ = std::move(r);
      resolved_watch_ = std::make_unique<FdWatch>(loop_, resolution_->ready_fd, FdWatch::kReadable,
                                                  [this](unsigned) { OnResolved(); });
    }
    // Even a connect that completed at once is reported as pending: the
    // caller learns of every outcome through OnConnect.
    if (limit_ms > 0) deadline_.StartOnce(unsigned(limit_ms));
    Update();
    SetLastError(EINPROGRESS);
    return false;
  }

  void OnResolved() {
    resolved_watch_.reset();
    std::shared_ptr<Resolution> r = std::move(resolution_);
    if (!r || phase_ != Phase::kConnecting) return;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      last_error_ = r->error;
      targets_ = r->targets;
    }
    next_target_ = 0;
    if (targets_.empty()) return Ended(last_error_ ? last_error_ : EAI_NONAME);
    StartNextAttempt();
  }

  // The next address, beside those still trying; the end when none is left.
  void StartNextAttempt() {
    next_attempt_.Stop();
    while (next_target_ < targets_.size()) {
      const int fd = Dial(targets_[next_target_++]);
      if (fd < 0) continue;
      Watch(fd);
      if (next_target_ < targets_.size()) next_attempt_.StartOnce(kNextAttemptMs);
      return;
    }
    if (attempts_.empty()) Ended(last_error_ ? last_error_ : ECONNREFUSED);
  }

  void Watch(int fd) {
    attempts_.push_back({fd, nullptr});
    attempts_.back().watch =
        std::make_unique<FdWatch>(loop_, fd, FdWatch::kWritable, [this, fd](unsigned ready) { OnAttempt(fd, ready); });
  }

  void OnAttempt(int fd, unsigned ready) {
    auto it = std::find_if(attempts_.begin(), attempts_.end(), [fd](const Attempt& a) { return a.fd == fd; });
    if (it == attempts_.end()) return;
    int error = PendingError(fd);
    if (!error && !(ready & FdWatch::kWritable)) error = ECONNREFUSED;
    if (error) {
      last_error_ = error;
      attempts_.erase(it);  // the watch goes first, then the socket
      close(fd);
      // A failed attempt makes room for the next at once.
      if (attempts_.empty()) StartNextAttempt();
      return;
    }
    it->watch.reset();
    attempts_.erase(it);
    Adopt(fd);
    DropAttempts();
    Ended(0);
  }

  // The attempt's outcome, told when the caller listens for it.
  void Ended(int error) {
    DropAttempts();
    if (!(selected_ & kSocketConnect)) {
      unreported_ = true;
      last_error_ = error;
      return;
    }
    FinishConnect(error);
  }

  bool ConnectBlocking(std::shared_ptr<Resolution> r, int limit_ms) {
    // Waits in poll rather than in connect or the resolver, so that the
    // limit holds whatever the name server and the peer do.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
    auto left_ms = [&]() -> int {
      if (limit_ms <= 0) return -1;
      return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
    };
    if (r) {
      for (;;) {
        pollfd p{r->ready_fd, POLLIN, 0};
        const int wait = left_ms();
        if (wait == 0) return Fail(ETIMEDOUT);
        const int rc = poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return Fail(errno);
        if (rc > 0) break;
      }
      std::lock_guard<std::mutex> lock(r->mu);
      if (r->targets.empty()) return Fail(r->error ? r->error : EAI_NONAME);
      targets_ = r->targets;
    }
    std::vector<int> fds;
    int error = ECONNREFUSED;
    size_t next = 0;
    auto close_all = [&] {
      for (int fd : fds) close(fd);
      fds.clear();
    };
    auto next_start = Clock::now();
    for (;;) {
      if (next < targets_.size() && (fds.empty() || Clock::now() >= next_start)) {
        const int fd = Dial(targets_[next++]);
        if (fd < 0) {
          error = last_error_;
        } else {
          fds.push_back(fd);
          next_start = Clock::now() + std::chrono::milliseconds(kNextAttemptMs);
        }
        continue;
      }
      if (fds.empty()) {
        targets_.clear();
        return Fail(error);
      }
      int wait = left_ms();
      if (wait == 0) {
        close_all();
        targets_.clear();
        return Fail(ETIMEDOUT);
      }
      if (next < targets_.size()) {
        const int until_next = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next_start - Clock::now()).count()));
        wait = wait < 0 ? until_next : std::min(wait, until_next);
      }
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLOUT, 0});
      const int rc = poll(p.data(), p.size(), wait);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        error = errno;
        close_all();
        targets_.clear();
        return Fail(error);
      }
      for (size_t i = 0; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        const int e = PendingError(p[i].fd);
        if (!e && (p[i].revents & POLLOUT)) {
          const int won = p[i].fd;
          fds.erase(std::find(fds.begin(), fds.end(), won));
          close_all();
          targets_.clear();
          Adopt(won);
          phase_ = Phase::kConnected;
          return true;
        }
        error = e ? e : ECONNREFUSED;
        close(p[i].fd);
        fds.erase(std::find(fds.begin(), fds.end(), p[i].fd));
      }
    }
  }

  void OnDeadline() {
    deadline_.Stop();
    if (phase_ != Phase::kConnecting) return;
    if (unreported_) {
      if (selected_ & kSocketConnect) FinishConnect(last_error_);
      return;
    }
    connect_expired_ = true;
    DropAttempts();
    if (selected_ & kSocketConnect) FinishConnect(ETIMEDOUT);
  }

  void FinishConnect(int error) {
    deadline_.Stop();
    DropAttempts();
    unreported_ = false;
    phase_ = error ? Phase::kFailed : Phase::kConnected;
    read_armed_ = write_armed_ = error == 0;
    Update();
    handler_->OnConnect(error);  // may close or re-create this socket: touch nothing after
  }

  void Update() {
    unsigned want = 0;
    if (fd_ >= 0 && !parked_ && phase_ == Phase::kConnected) {
      if (((selected_ & kSocketRead) && read_armed_) ||
          ((selected_ & kSocketClose) && !close_reported_ && !peek_parked_))
        want |= FdWatch::kReadable;
      if ((selected_ & kSocketWrite) && write_armed_) want |= FdWatch::kWritable;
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
  bool unreported_ = false;  // the attempt ended before OnConnect was selected
  int last_error_ = 0;
  std::unique_ptr<FdWatch> watch_;
  Timer deadline_;
  // While connecting: the name's resolution, then the addresses tried.
  std::shared_ptr<Resolution> resolution_;
  std::unique_ptr<FdWatch> resolved_watch_;
  std::vector<Target> targets_;
  size_t next_target_ = 0;
  std::vector<Attempt> attempts_;
  Timer next_attempt_;
};

}  // namespace

std::unique_ptr<AsyncSocket> NewTcpSocket(EventLoop& loop, AsyncSocket::Handler* handler) {
  return std::make_unique<TcpSocket>(loop, handler);
}

}  // namespace platform
