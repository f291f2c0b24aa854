// Frame cutting beside copying the same bodies the same way (one memcpy per
// frame into the same scratch buffer, from offsets known beforehand), so the
// difference is the cutting; and a login message round trip through
// TcpClient beside a bare TCP ping-pong, both over loopback to the login
// server tool. Min / median / max over rounds, then the ratios.
//
//   build/bench/net/net_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/summary.h"
#include "net/login_message.h"
#include "net/tcp_client.h"
#include "platform/event_loop.h"

namespace {

// ---- frame cutting on memory ----

struct Sink : net::NetworkConnection {
  Sink() {
    stream = &s;
    s.owner = this;
  }
  // The delivery copies the body out, as the main window does.
  void OnMessage() override {
    const int32_t n = s.readEnd - s.readCursor;
    std::memcpy(scratch.data(), s.receiveBuffer.get() + s.readCursor, size_t(n));
    benchmark::DoNotOptimize(scratch.data());
    ++frames;
  }
  net::BinaryStream s{net::TcpClient::kStreamLimit, net::TcpClient::kStreamLimit};
  std::vector<char> scratch = std::vector<char>(net::TcpClient::kStreamLimit);
  int64_t frames = 0;
};

// Whole frames of `body` bytes filling most of the receive buffer; where
// each body starts goes to *bodies.
int32_t FillFrames(Sink& sink, size_t body, std::vector<int32_t>* bodies = nullptr) {
  uint8_t field[4];
  const uint32_t n = net::EncodeLength(uint32_t(body), field, 4);
  int32_t used = 0;
  while (used + int32_t(n + body) <= net::TcpClient::kStreamLimit) {
    std::memcpy(sink.s.receiveBuffer.get() + used, field, n);
    std::memset(sink.s.receiveBuffer.get() + used + n, 'b', body);
    if (bodies) bodies->push_back(used + int32_t(n));
    used += int32_t(n + body);
  }
  return used;
}

void BM_CutFrames(benchmark::State& state) {
  Sink sink;
  const int32_t bytes = FillFrames(sink, size_t(state.range(0)));
  for (auto _ : state) {
    sink.s.receiveLength = bytes;  // every frame is whole: nothing is moved
    sink.s.OnReceived();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(sink.frames);
}
BENCHMARK(BM_CutFrames)->Arg(16)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// What the delivery does, without the cutting.
void BM_CopyBodies(benchmark::State& state) {
  Sink sink;
  const size_t body = size_t(state.range(0));
  std::vector<int32_t> bodies;
  const int32_t bytes = FillFrames(sink, body, &bodies);
  const uint8_t* from = sink.s.receiveBuffer.get();
  for (auto _ : state) {
    for (int32_t at : bodies) {
      std::memcpy(sink.scratch.data(), from + at, body);
      benchmark::DoNotOptimize(sink.scratch.data());
    }
    sink.frames += int64_t(bodies.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(sink.frames);
}
BENCHMARK(BM_CopyBodies)->Arg(16)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// ---- round trips over loopback ----

struct Server {
  Server() {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      execl(ZL_LOGIN_SERVER, ZL_LOGIN_SERVER, "--port", "0", "--mode", "echo", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = line.empty() ? 0 : std::stoi(line);
  }
  ~Server() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int port = 0;
};

void BM_ClientRoundTrip(benchmark::State& state) {
  Server server;
  platform::EventLoop loop;
  net::TcpClient client(loop);
  platform::Timer timer(loop, [&] { client.OnTimer(); });
  int64_t delivered = 0;
  net::TcpClient::Hooks hooks;
  hooks.on_profile = [&](std::string_view) { ++delivered; };
  hooks.on_message = [&](uint8_t, std::string_view) { ++delivered; };
  hooks.start_timer = [&] { timer.StartRepeating(50); };
  hooks.stop_timer = [&] { timer.Stop(); };
  client.SetHooks(hooks);
  client.ConnectLoginServer("127.0.0.1", server.port, true);
  while (delivered < 1) loop.Iterate(true);  // the profile
  for (auto _ : state) {
    const int64_t before = delivered;
    client.RequestLoginMsg(1, "ping");
    while (delivered == before) loop.Iterate(true);
  }
  client.DisconnectLoginServer();
}
BENCHMARK(BM_ClientRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareTcpPingPong(benchmark::State& state) {
  Server server;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(server.port));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  char buffer[64];
  recv(fd, buffer, sizeof buffer, 0);  // the profile
  const char ping[] = "\x09\x01\x04\x00\x00\x00ping";  // the same message as above
  const size_t size = sizeof ping - 1;
  for (auto _ : state) {
    send(fd, ping, size, 0);
    size_t got = 0;
    while (got < size) got += size_t(recv(fd, buffer + got, sizeof buffer - got, 0));
  }
  close(fd);
}
BENCHMARK(BM_BareTcpPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return zlbench::Main(argc, argv,
                       {{{"BM_CutFrames/16"}, {"BM_CopyBodies/16"}},
                        {{"BM_CutFrames/65536"}, {"BM_CopyBodies/65536"}},
                        {{"BM_ClientRoundTrip"}, {"BM_BareTcpPingPong"}}});
}
