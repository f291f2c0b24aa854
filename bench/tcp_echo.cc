// The floor of a login message round trip: a bare TCP client sends one login
// frame (type 1, a text of TEXT bytes) to a login server in echo mode on
// loopback and blocks in read() until the echo has come back whole, then
// sends the next. The server is the launcher's own test server, so its side
// is the same as the launcher's.
//
//   bench_tcp_echo PORT [ROUNDS] [TEXT]
//
// Each round is a batch of round trips lasting at least 100 ms. Prints the
// time of one round trip in microseconds, min median max over the rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "net/binary_stream.h"
#include "net/login_message.h"

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) off += size_t(n);
    else if (n < 0 && errno != EINTR) Die("send");
  }
}

void ReadExactly(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n == 0) {
      std::fprintf(stderr, "bench_tcp_echo: the server hung up\n");
      std::exit(1);
    }
    if (n > 0) got += size_t(n);
    else if (errno != EINTR) Die("read");
  }
}

// One whole frame, whatever its length.
void ReadFrame(int fd, std::vector<char>* body) {
  uint8_t field[4];
  uint32_t length = 0;
  for (uint32_t got = 0; !net::DecodeLength(field, got, &length); ++got) {
    if (got == 4) Die("malformed length");
    ReadExactly(fd, reinterpret_cast<char*>(field + got), 1);
  }
  body->resize(length);
  if (length) ReadExactly(fd, body->data(), length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s port [rounds] [text bytes]\n", argv[0]);
    return 2;
  }
  const int port = atoi(argv[1]);
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 9;
  const size_t text = argc > 3 ? size_t(std::max(0, atoi(argv[3]))) : 32;

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) Die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("connect");
  std::vector<char> body;
  ReadFrame(fd, &body);  // the profile

  // Framed by the launcher's own encoder.
  net::BinaryStream stream(0x20000, 0x80000);
  net::WriteLoginMessage(stream, 1, std::string(text, 'x').c_str());
  const std::string frame(reinterpret_cast<const char*>(stream.sendBuffer.get()), size_t(stream.sendLength));
  // The echo is the same frame: read it whole, in as few reads as it comes.
  std::vector<char> echo(frame.size());
  auto round_trip = [&] {
    SendAll(fd, frame);
    ReadExactly(fd, echo.data(), echo.size());
  };
  round_trip();
  if (std::string(echo.begin(), echo.end()) != frame) {
    std::fprintf(stderr, "bench_tcp_echo: the echo differs from the frame sent\n");
    return 1;
  }
  zlbench::PrintRounds(rounds, 16, round_trip);
  close(fd);
}
