// The floor of a cross-process call: a bare request of `size` bytes and a
// reply of `reply` bytes (`size` unless given) over a UNIX stream socket
// between two processes, timed by the caller.
//
//   bench_pingpong MODE [ROUNDS] [SIZE] [REPLY]
//
// MODE is how each end waits for the other:
//   block    both ends block in read()
//   channel  as the page channel does: the caller (the page's end) reads
//            without blocking for up to 60 us before it blocks in poll(),
//            and only where it has a second CPU; the answering end (the
//            host's) blocks in poll(), then reads
//   spin     both ends read without blocking until the bytes come, where
//            there is a second CPU (alone on one, they block in read())
//   await    as the page channel waits inside a page run: the caller tries
//            for up to 60 us, the answering end for up to 30 us, before
//            each blocks in poll(); each try spins where there is a second
//            CPU and first yields the CPU where there is none
//
// Each round is a batch of round trips lasting at least 100 ms. Prints the
// time of one round trip in microseconds, min median max over the rounds.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/rounds.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { kBlock, kChannel, kSpin, kAwait };

// The page end's spin budget.
constexpr std::chrono::microseconds kSpin(60);
// The answering end's, inside a page run.
constexpr std::chrono::microseconds kAnswerSpin(30);

bool SecondCpu() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// One non-blocking read; false when nothing was there.
bool g_answering = false;  // the forked end, which ends when the caller hangs up

bool TryRead(int fd, char* buf, size_t want, size_t* got) {
  ssize_t n = read(fd, buf + *got, want - *got);
  if (n > 0) {
    *got += size_t(n);
    return true;
  }
  if (n == 0 && g_answering) _exit(0);
  if (n == 0) Die("peer closed");
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Die("read");
  return false;
}

void PollIn(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, -1) < 0 && errno != EINTR) Die("poll");
}

// Reads exactly `size` bytes, waiting as `mode` says for the side `caller`.
void Receive(int fd, char* buf, size_t size, Mode mode, bool caller, bool spin_ok) {
  size_t got = 0;
  while (got < size) {
    switch (mode) {
      case Mode::kBlock: {
        ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) Die("read");
        got += size_t(n);
        break;
      }
      case Mode::kChannel:
        if (caller && spin_ok) {
          auto end = Clock::now() + kSpin;
          bool any = false;
          do any = TryRead(fd, buf, size, &got);
          while (!any && Clock::now() < end);
          if (any) break;
        }
        PollIn(fd);
        TryRead(fd, buf, size, &got);
        break;
      case Mode::kSpin:
        if (!spin_ok) PollIn(fd);
        TryRead(fd, buf, size, &got);
        break;
      case Mode::kAwait: {
        auto end = Clock::now() + (caller ? kSpin : kAnswerSpin);
        bool any = false;
        do {
          if (!spin_ok) sched_yield();
          any = TryRead(fd, buf, size, &got);
        } while (!any && Clock::now() < end);
        if (any) break;
        PollIn(fd);
        TryRead(fd, buf, size, &got);
        break;
      }
    }
  }
}

void Send(int fd, const char* buf, size_t size) {
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(fd, buf + off, size - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    Die("send");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s block|channel|spin|await [rounds] [size] [reply]\n", argv[0]);
    return 2;
  }
  Mode mode;
  if (!std::strcmp(argv[1], "block")) mode = Mode::kBlock;
  else if (!std::strcmp(argv[1], "channel")) mode = Mode::kChannel;
  else if (!std::strcmp(argv[1], "spin")) mode = Mode::kSpin;
  else if (!std::strcmp(argv[1], "await")) mode = Mode::kAwait;
  else return 2;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 9;
  const size_t size = argc > 3 ? size_t(std::max(1, atoi(argv[3]))) : 48;
  const size_t reply = argc > 4 ? size_t(std::max(1, atoi(argv[4]))) : size;
  const bool spin_ok = SecondCpu();

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) Die("socketpair");
  if (mode != Mode::kBlock)
    for (int fd : sv) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<char> buf(std::max(size, reply), 'x');
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {  // the answering end, until the caller hangs up
    g_answering = true;
    close(sv[0]);
    for (;;) {
      size_t got = 0;
      if (mode == Mode::kAwait) {
        Receive(sv[1], buf.data(), size, mode, false, spin_ok);
        got = size;
      }
      while (got < size) {
        if (mode == Mode::kBlock) {
          ssize_t n = read(sv[1], buf.data() + got, size - got);
          if (n <= 0) _exit(0);
          got += size_t(n);
          continue;
        }
        if (mode == Mode::kChannel || !spin_ok) PollIn(sv[1]);
        ssize_t n = read(sv[1], buf.data() + got, size - got);
        if (n == 0) _exit(0);
        if (n > 0) got += size_t(n);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) _exit(1);
      }
      Send(sv[1], buf.data(), reply);
    }
  }
  close(sv[1]);
  auto round_trip = [&] {
    Send(sv[0], buf.data(), size);
    Receive(sv[0], buf.data(), reply, mode, true, spin_ok);
  };
  zlbench::PrintRounds(rounds, 64, round_trip);
  close(sv[0]);
  waitpid(child, nullptr, 0);
}
