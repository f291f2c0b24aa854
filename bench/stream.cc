// The floor of a burst of deliveries: a one-way stream of page-channel
// frames between two processes over a UNIX stream socket. A delivery needs
// no reply, so the writer sends each frame (one write each, as the host
// sends a delivery) as fast as the reader takes them, and the reader cuts
// the frames by their length fields.
//
//   bench_stream [ROUNDS] [COUNT]
//
// Each round streams COUNT deliveries of OnLoginMessage with the texts of
// the login server tool's burst ("7,message 7"). Prints deliveries a second,
// timed by the reader from the first frame to the last, min median max over
// the rounds.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/channel_protocol.h"

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::vector<std::string> Frames(int count) {
  std::vector<std::string> frames;
  frames.resize(size_t(count));
  for (int i = 1; i <= count; ++i) {
    bridge::Message m;
    m.kind = bridge::Kind::kInvoke;
    m.id = uint32_t(i);
    m.name = "OnLoginMessage";
    m.text = std::to_string(i % 256) + ",message " + std::to_string(i);
    bridge::Encode(m, &frames[size_t(i - 1)]);
  }
  return frames;
}

void Write(int fd, const std::string& frame) {
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = write(fd, frame.data() + done, frame.size() - done);
    if (n < 0 && errno != EINTR) Die("write");
    if (n > 0) done += size_t(n);
  }
}

// Reads until `count` frames have arrived; the seconds from the first to the last.
double Read(int fd, int count) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buf(size_t(1) << 20);
  size_t have = 0;
  int frames = 0;
  Clock::time_point first;
  while (frames < count) {
    ssize_t n = read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) Die("read");
    if (frames == 0 && have == 0) first = Clock::now();
    have += size_t(n);
    size_t at = 0;
    while (have - at >= 4) {
      uint32_t len;
      std::memcpy(&len, buf.data() + at, 4);  // little-endian, as this machine
      if (have - at < 4 + size_t(len)) break;
      at += 4 + len;
      ++frames;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  return std::chrono::duration<double>(Clock::now() - first).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (rounds < 1 || count < 1) {
    std::fprintf(stderr, "usage: bench_stream [ROUNDS] [COUNT]\n");
    return 2;
  }
  const std::vector<std::string> frames = Frames(count);
  std::vector<double> rates;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms up
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Die("socketpair");
    const pid_t child = fork();
    if (child < 0) Die("fork");
    if (child == 0) {
      close(sv[0]);
      for (const std::string& f : frames) Write(sv[1], f);
      _exit(0);
    }
    close(sv[1]);
    const double seconds = Read(sv[0], count);
    close(sv[0]);
    waitpid(child, nullptr, 0);
    if (r > 0) rates.push_back(double(count) / seconds);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%.0f %.0f %.0f\n", rates.front(), rates[rates.size() / 2], rates.back());
}
