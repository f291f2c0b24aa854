// The login connection and the local address on networks of their own (run
// by in_namespace.sh): a name server that never answers must not stop the
// main loop, and a name that reaches its server only over IPv6 connects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/tcp_client.h"
#include "platform/event_loop.h"
#include "platform/os/host_address.h"

namespace {

using Clock = std::chrono::steady_clock;
using net::LoginEvent;
using net::TcpClient;

class Namespaced : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("ZL_IN_NAMESPACE")) GTEST_SKIP() << "runs under in_namespace.sh";
    TcpClient::Hooks hooks;
    hooks.on_event = [this](LoginEvent e) { events.push_back(std::to_string(int(e))); };
    hooks.start_timer = [this] { timer.StartRepeating(50); };
    hooks.stop_timer = [this] { timer.Stop(); };
    client.SetHooks(hooks);
    // Stands in for the keys the page gets meanwhile: a tick every 20 ms.
    ticks.StartRepeating(20);
  }
  // Runs the loop until `done`; the longest gap between two ticks.
  std::chrono::milliseconds SpinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    last_tick = Clock::now();
    longest = {};
    while (!done() && Clock::now() < end) loop.Iterate(true);
    return longest;
  }

  platform::EventLoop loop;
  TcpClient client{loop};
  platform::Timer timer{loop, [this] { client.OnTimer(); }};
  Clock::time_point last_tick = Clock::now();
  std::chrono::milliseconds longest{};
  platform::Timer ticks{loop, [this] {
    const auto now = Clock::now();
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick));
    last_tick = now;
  }};
  std::vector<std::string> events;
};

TEST_F(Namespaced, ANameServerThatNeverAnswersStopsNothingAndTheConnectEndsInItsLimit) {
  auto start = Clock::now();
  EXPECT_FALSE(client.ConnectLoginServer("login.never.test", 7000, false));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "the call waited on the name server";
  const auto gap = SpinUntil([&] { return !events.empty(); }, std::chrono::seconds(30));
  EXPECT_EQ(events, std::vector<std::string>{"4"});
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10500));
  EXPECT_LT(gap, std::chrono::milliseconds(1000)) << "the loop stood still";

  // A blocking connect may wait, but no longer than the limit.
  events.clear();
  start = Clock::now();
  EXPECT_FALSE(client.ConnectLoginServer("login.never.test", 7000, true));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10500));
  EXPECT_EQ(events, std::vector<std::string>{"4"});

  start = Clock::now();
  auto ip = platform::LocalIPv4();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "the local address waited on the name server";
  EXPECT_EQ(ip.value_or("127.0.0.1"), "127.0.0.1");  // only the loopback is here
}

TEST_F(Namespaced, ANameThatReachesItsServerOnlyOverIpv6Connects) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  EXPECT_FALSE(client.ConnectLoginServer("v6only.test", ntohs(a.sin6_port), false));
  SpinUntil([&] { return !events.empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(events, std::vector<std::string>{"1"}) << client.last_error();
  close(fd);
}

// SYNs this network's listeners dropped because their queue was full.
long ListenOverflows() {
  std::ifstream f("/proc/net/netstat");
  std::string names, values;
  while (std::getline(f, names) && std::getline(f, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenOverflows") return std::stol(value);
  }
  return -1;
}

// A loopback listener of one family on `port` (0: any free one).
int Listen(int family, uint16_t port, int backlog) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage s{};
  socklen_t size;
  if (family == AF_INET6) {
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    size = sizeof *a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&s), size) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_storage s{};
  socklen_t size = sizeof s;
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size);
  return ntohs(s.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

// both.test names ::1 and 127.0.0.1; the resolver orders them (gai.conf).
// The first family's listener answers nothing (its queue is full, so the
// kernel drops each SYN and counts it), the second one's accepts: the
// client tries the first family first, the second beside it 250 ms later,
// and the second wins long before the connect limit.
TEST_F(Namespaced, WhenTheFirstFamilyNeverAnswersTheSecondIsTriedBesideItAndWins) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo("both.test", nullptr, &hints, &found), 0);
  std::vector<int> order;
  for (addrinfo* a = found; a; a = a->ai_next) order.push_back(a->ai_family);
  freeaddrinfo(found);
  ASSERT_EQ(order.size(), 2u);
  ASSERT_NE(order[0], order[1]);
  const int first = order[0], second = order[1];
  const char* v4first = getenv("ZL_IPV4_FIRST");
  EXPECT_EQ(first, v4first && *v4first ? AF_INET : AF_INET6);

  // One port for both families.
  int silent = -1, answering = -1;
  for (int tries = 0; tries < 50 && answering < 0; ++tries) {
    if (silent >= 0) close(silent);
    silent = Listen(first, 0, 0);
    ASSERT_GE(silent, 0);
    answering = Listen(second, PortOf(silent), 8);
  }
  ASSERT_GE(answering, 0);
  const uint16_t port = PortOf(silent);
  // Fills the silent one's queue of one.
  const int filler = socket(first, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_storage s{};
    socklen_t size = sizeof s;
    getsockname(silent, reinterpret_cast<sockaddr*>(&s), &size);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&s), size), 0);
  }

  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    events.clear();
    const long dropped = ListenOverflows();
    ASSERT_GE(dropped, 0);
    long dropped_at_win = -1;
    Clock::duration took{};
    const auto start = Clock::now();
    client.SetHooks({[&](LoginEvent e) {
                       events.push_back(std::to_string(int(e)));
                       dropped_at_win = ListenOverflows();
                       took = Clock::now() - start;
                     },
                     {}, {}, [&] {
                       events.push_back("1");
                       dropped_at_win = ListenOverflows();
                       took = Clock::now() - start;
                     },
                     [this] { timer.StartRepeating(50); }, [this] { timer.Stop(); }});
    EXPECT_EQ(client.ConnectLoginServer("both.test", port, blocking), blocking) << client.last_error();
    if (!blocking) SpinUntil([&] { return !events.empty(); }, std::chrono::seconds(15));
    EXPECT_EQ(events, std::vector<std::string>{"1"}) << client.last_error();
    // The second family's listener has the connection...
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int accepted = accept4(answering, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peer.ss_family, second);
    close(accepted);
    // ... and the first family's SYN had gone out before it (a second
    // family tried first would have won at once, dropping nothing).
    EXPECT_GT(dropped_at_win, dropped);
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_GE(took_ms, 250) << "the second family did not wait for the first";
    EXPECT_LT(took_ms, 5000) << "the win came near the connect limit";
    client.DisconnectLoginServer();
  }
  close(filler);
  close(silent);
  close(answering);
}

}  // namespace
