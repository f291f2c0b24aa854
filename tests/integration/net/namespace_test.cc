// The login connection and the local address on networks of their own (run
// by in_namespace.sh): a name server that never answers must not stop the
// main loop, and a name that reaches its server only over IPv6 connects.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

}  // namespace
