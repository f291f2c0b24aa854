// The floor of a cross-process call: a bare request/reply of `size` bytes over
// a UNIX stream socket between two processes. Prints the median round trip.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 10000;
  size_t size = argc > 2 ? size_t(atoi(argv[2])) : 48;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  std::vector<char> buf(size, 'x');
  pid_t child = fork();
  if (child == 0) {
    close(sv[0]);
    for (int i = 0; i < rounds; ++i) {
      size_t got = 0;
      while (got < size) got += size_t(read(sv[1], buf.data() + got, size - got));
      if (write(sv[1], buf.data(), size) != ssize_t(size)) _exit(1);
    }
    _exit(0);
  }
  close(sv[1]);
  std::vector<double> us(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (write(sv[0], buf.data(), size) != ssize_t(size)) return 1;
    size_t got = 0;
    while (got < size) got += size_t(read(sv[0], buf.data() + got, size - got));
    us[size_t(i)] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  waitpid(child, nullptr, 0);
  std::sort(us.begin(), us.end());
  std::printf("%.2f\n", us[us.size() / 2]);
}
