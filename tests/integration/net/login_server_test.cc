// TcpClient on the real socket and a real GLib loop, against the login
// server tool on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/login_message.h"
#include "net/tcp_client.h"
#include "platform/event_loop.h"
#include "platform/os/last_error.h"

namespace net {
namespace {

using State = LoginServerState;

using Clock = std::chrono::steady_clock;

// The tool as a child process on an ephemeral port; killed with the test.
class LoginServer {
 public:
  // Forks, runs the tool with its stdout on a pipe, and takes the first line it prints as the port
  // it listens on. Returning only after that line lets a test connect at once. If the tool ends or
  // stays silent for 10 s without printing anything, port() is 0, which Connect() rejects.
  explicit LoginServer(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The kernel kills the tool when the thread that forked it ends, so a crashed test run
      // leaves no server behind even though the destructor never ran.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> all = {ZL_LOGIN_SERVER, "--port", "0"};
      all.insert(all.end(), args.begin(), args.end());
      // The pointers refer to the strings in `all`, so `all` must not change after this. The null
      // at the end is what execv() needs to find the end of the list.
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv() failed. The child is a copy of the test process, and _exit()
      // keeps it from running the test's exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    // With the parent's copy of the write end closed, a tool that dies early shows up as end of
    // file. Left open, it would keep the pipe alive and the loop below would sit out its full 10
    // s.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  // The check matters because kill() with -1, the value pid_ has before a fork, would signal every
  // process this user may signal. waitpid() then reaps the tool, so its port is released before
  // the next server starts.
  ~LoginServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port that was free a moment ago and has no listener.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // The port in the address is 0, so the kernel picks a free one and getsockname() tells which.
  // listen() is not called, so a connect to the number is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// Turns each hook of the client into a string in `events` and notes the client's state at the same
// moment in `states`, so the two run in parallel by index. A test that starts a new round and
// looks at `states` by index must clear both.
class LoginServerTest : public ::testing::Test {
 protected:
  LoginServerTest() {
    TcpClient::Hooks hooks;
    hooks.on_event = [this](LoginEvent e) { Record(std::to_string(int(e))); };
    hooks.on_profile = [this](std::string_view text) { Record("P:" + std::string(text)); };
    hooks.on_message = [this](uint8_t type, std::string_view text) {
      Record("M:" + std::to_string(type) + "," + std::string(text));
    };
    // A blocking connect reports success through this hook of its own. The longer text tells it
    // from the plain "1" that on_event records for a non-blocking one.
    hooks.blocking_connected = [this] { Record("1 inside the call"); };
    // The client asks for its timer through these hooks. While it runs, OnTimer() is called every
    // 50 ms, which is also the grain in which a time limit can be noticed.
    hooks.start_timer = [this] { timer.StartRepeating(50); };
    hooks.stop_timer = [this] { timer.Stop(); };
    client.SetHooks(hooks);
    // Wakes the loop now and then, so a wait never blocks past its deadline.
    heartbeat.StartRepeating(5);
  }

  // The state is read inside the callback, so a test sees what the client already said of itself
  // when it reported. on_event comes last: it may call back into the client, as the disconnect
  // tests do, and the event is on record by then.
  void Record(const std::string& event) {
    events.push_back(event);
    states.push_back(client.state());
    if (on_event) on_event(event);
  }

  // Runs the real loop until `done` or the deadline.
  bool SpinUntil(const std::function<bool()>& done, int ms = 10000) {
    // Called with a condition that is never true, this runs the loop for a fixed time, and the
    // false it returns is expected. The tests use that to show that nothing more arrives.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      loop.Iterate(true);
    }
    return true;
  }
  // One turn of the loop can deliver several events, so this waits for at least `n`. A test that
  // needs the exact number compares it afterwards.
  bool WaitEvents(size_t n, int ms = 10000) {
    return SpinUntil([&] { return events.size() >= n; }, ms);
  }
  // Connects without blocking and waits for "1".
  void Connect(const LoginServer& server) {
    ASSERT_NE(server.port(), 0);
    // A non-blocking attempt returns false even when it is well under way; kConnecting is what
    // tells it from a failure. The checks below look at index 0, so both lists must be empty on
    // entry.
    ASSERT_FALSE(client.ConnectLoginServer("127.0.0.1", server.port(), false));
    ASSERT_EQ(client.state(), State::kConnecting);
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_EQ(events[0], "1");
    ASSERT_EQ(states[0], State::kConnected);
  }
  std::vector<std::string> Events(std::initializer_list<const char*> e) {
    return std::vector<std::string>(e.begin(), e.end());
  }

  // The client and the timers keep using the loop, so it is declared first: members are destroyed
  // in reverse order, and it outlives them.
  platform::EventLoop loop;
  TcpClient client{loop};
  platform::Timer timer{loop, [this] { client.OnTimer(); }};
  platform::Timer heartbeat{loop, [] {}};
  std::vector<std::string> events;
  std::vector<State> states;
  std::function<void(const std::string&)> on_event;
};

TEST_F(LoginServerTest, LoginGetsTheProfileThenMessagesInOrder) {
  LoginServer server({});
  Connect(server);
  ASSERT_TRUE(client.RequestLoginMsg(1, "alice"));
  ASSERT_TRUE(WaitEvents(4));
  EXPECT_EQ(events, Events({"1", "P:{\"name\":\"alice\",\"level\":1}", "M:1,Welcome, alice!", "M:2,{\"online\":1}"}));

  // Echoes: the type travels as its low byte.
  ASSERT_TRUE(client.RequestLoginMsg(256, "low byte 0"));
  // As 32-bit values 256 is 0x00000100 and -1 is 0xFFFFFFFF, so their low bytes are 0 and 255, the
  // types the echoes must carry.
  ASSERT_TRUE(client.RequestLoginMsg(-1, "low byte 255"));
  ASSERT_TRUE(client.RequestLoginMsg(7, ""));
  ASSERT_TRUE(WaitEvents(7));
  EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()),
            Events({"M:0,low byte 0", "M:255,low byte 255", "M:7,"}));
  EXPECT_EQ(client.state(), State::kConnected);
}

// 302 events are "1", the profile and 300 messages, so message i is at index i + 1. Its type wraps
// at a byte: message 256 has type 0 and message 300 has type 44.
TEST_F(LoginServerTest, BurstInOneWriteIsDeliveredInOrder) {
  LoginServer server({"--mode", "burst", "--count", "300"});
  Connect(server);
  ASSERT_TRUE(WaitEvents(302));
  EXPECT_EQ(events[1], "P:hello");
  for (int i = 1; i <= 300; ++i)
    ASSERT_EQ(events[size_t(i) + 1], "M:" + std::to_string(i % 256) + ",message " + std::to_string(i));
}

TEST_F(LoginServerTest, AFloodTakesTurnsWithTheOtherSourcesAndLosesNothing) {
  // The second time each message leaves the host held after it, until the
  // loop's next turn: as a page function that called the host does, until
  // the page says its run has ended.
  for (const bool leaves_held : {false, true}) {
    SCOPED_TRACE(leaves_held ? "each message leaves the host held" : "plain");
    LoginServer server({"--mode", "flood"});
    events.clear();
    states.clear();
    size_t messages = 0, messages_at_report = 0;
    bool in_order = true, gave_up = false;
    std::unique_ptr<platform::HoldScope> run_hold;
    const auto give_up_at = Clock::now() + std::chrono::seconds(30);
    on_event = [&](const std::string& e) {
      if (e.rfind("M:", 0) != 0) return;
      ++messages;
      in_order = in_order && e == "M:" + std::to_string(messages % 256) + ",message " + std::to_string(messages);
      // A page slower than the server, so the socket never runs dry.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      // One hold at a time: while run_hold is set, later messages neither take another nor post
      // another release.
      if (leaves_held && !run_hold) {
        run_hold = std::make_unique<platform::HoldScope>(loop);
        loop.PostUnheld([&] { run_hold.reset(); });
      }
      // A loop that never comes back from the flood cannot end the wait itself.
      if (messages_at_report == 0 && Clock::now() > give_up_at && !gave_up) {
        gave_up = true;
        client.DisconnectLoginServer();
      }
    };
    Connect(server);
    // The three events are "1", the profile and one message. `messages` is therefore at least 1
    // when the report runs, and a messages_at_report above 0 can mean that it has run.
    ASSERT_TRUE(WaitEvents(3));
    // A worker's report (an HTTP reply, say) gets its turn while the flood goes on.
    platform::Dispatch dispatch(loop);
    std::thread worker([sender = dispatch.sender(), &messages_at_report, &messages] {
      sender.Send([&] { messages_at_report = messages; });
    });
    const bool reported = SpinUntil([&] { return messages_at_report > 0; }, 30000);
    // This must come before join(), which would otherwise wait for a worker still held in Send().
    if (!reported) dispatch.Close();  // releases the worker
    worker.join();
    ASSERT_FALSE(gave_up) << "the report waited for the flood";
    ASSERT_TRUE(reported);
    // A thousand further messages show that the report came in the middle of the flood and not
    // after its end.
    ASSERT_TRUE(SpinUntil([&] { return messages > messages_at_report + 1000; }, 30000));
    client.DisconnectLoginServer();
    // The posted release refers to run_hold, a local of this round, so it has to run before the
    // round ends. on_event is cleared for the same reason: it captures these locals.
    SpinUntil([&] { return !run_hold; });
    on_event = nullptr;
    EXPECT_TRUE(in_order);
    EXPECT_EQ(events[1], "P:hello");
  }
}

TEST_F(LoginServerTest, BlockingConnectReportsBeforeItReturns) {
  LoginServer server({"--mode", "echo", "--profile", "blocking"});
  EXPECT_TRUE(client.ConnectLoginServer("127.0.0.1", server.port(), true));
  // Checked without running the loop, so the report can only have come from within the call.
  EXPECT_EQ(events, Events({"1 inside the call"}));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(events, Events({"1 inside the call", "P:blocking"}));
}

TEST_F(LoginServerTest, RefusedPortFails) {
  const int port = FreePort();
  EXPECT_FALSE(client.ConnectLoginServer("127.0.0.1", port, false));
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(events, Events({"4"}));
  EXPECT_EQ(states[0], State::kClosed);
  EXPECT_EQ(client.state(), State::kClosed);
}

TEST_F(LoginServerTest, AFailedBlockingConnectLeavesTheNextAttemptNonBlocking) {
  // One attempt is refused and the other fails on its name, so both ways out of a blocking connect
  // are followed by a non-blocking one on the same client.
  LoginServer server({"--mode", "echo"});
  for (const char* host : {"127.0.0.1", "no-such-host.invalid"}) {
    SCOPED_TRACE(host);
    events.clear();
    states.clear();
    EXPECT_FALSE(client.ConnectLoginServer(host, FreePort(), true));
    EXPECT_EQ(events, Events({"4"}));
    events.clear();
    states.clear();
    Connect(server);  // pending at once, "1" later, as a non-blocking attempt must
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(events[1], "P:hello");
    EXPECT_TRUE(client.RequestLoginMsg(1, "x"));
    client.DisconnectLoginServer();
  }
}

TEST_F(LoginServerTest, UnresolvableHostFailsThroughItsEventAndMayBeRetried) {
  EXPECT_FALSE(client.ConnectLoginServer("no-such-host.invalid", 7000, false));
  EXPECT_TRUE(events.empty());  // the name is resolved off this thread
  EXPECT_EQ(client.state(), State::kConnecting);
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(events, Events({"4"}));
  EXPECT_EQ(client.state(), State::kClosed);
  EXPECT_NE(client.last_error(), 0);

  LoginServer server({"--mode", "echo"});
  events.clear();
  states.clear();
  Connect(server);
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(events[1], "P:hello");
}

// A listener on the IPv6 loopback only, that never accepts.
class Ipv6Listener {
 public:
  // A failure at any step leaves port_ at 0, on which the test skips itself. The kernel completes
  // connections up to the backlog without accept(), so a client can connect to it.
  Ipv6Listener() {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) return;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin6_port);
  }
  ~Ipv6Listener() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(LoginServerTest, AServerOnIpv6IsReachedByItsLiteral) {
  Ipv6Listener server;
  if (!server.port()) GTEST_SKIP() << "no IPv6 loopback here";
  for (const char* host : {"::1", "[::1]"}) {
    for (bool blocking : {false, true}) {
      SCOPED_TRACE(std::string(host) + (blocking ? " blocking" : ""));
      // The connection of the round before is still open, and each round must begin without one.
      client.DisconnectLoginServer();
      events.clear();
      const bool result = client.ConnectLoginServer(host, server.port(), blocking);
      EXPECT_EQ(result, blocking) << client.last_error();
      if (!blocking) {
        ASSERT_TRUE(WaitEvents(1));
      }
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0], blocking ? "1 inside the call" : "1");
    }
  }
}

TEST_F(LoginServerTest, MisbehavingServersEndTheConnection) {
  const struct {
    const char* mode;
    std::vector<std::string> events;  // after "1"
  } rows[] = {
      {"close-mid-frame", {"P:hello", "2"}},
      {"malformed", {"P:hello", "2"}},
      {"oversize", {"P:hello", "2"}},
      {"bad-length", {"P:hello", "2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    LoginServer server({"--mode", row.mode});
    events.clear();
    states.clear();
    Connect(server);
    ASSERT_TRUE(WaitEvents(1 + row.events.size()));
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end()), row.events);
    EXPECT_EQ(states.back(), State::kClosed);
    EXPECT_EQ(client.GetLoginServerState(), 3);
    // Whatever length a server announces, as in the "oversize" and "bad-length" rows, the receive
    // buffer stays within the client's limit.
    EXPECT_LE(client.receive_capacity(), TcpClient::kStreamLimit);
    // Nothing more arrives for the ended connection.
    SpinUntil([] { return false; }, 100);
    EXPECT_EQ(events.size(), 1 + row.events.size());
  }
}

TEST_F(LoginServerTest, ResetEndsTheConnectionOnce) {
  LoginServer server({"--mode", "reset"});
  Connect(server);
  ASSERT_TRUE(client.RequestLoginMsg(1, "reset me"));
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(events[1], "P:hello");
  // Depending on how the reset shows itself, it counts as an ended connection or as an error.
  // Either is accepted, but only one of them, and the client is closed by then.
  EXPECT_TRUE(events[2] == "2" || events[2] == "4") << events[2];
  EXPECT_EQ(states[2], State::kClosed);
  SpinUntil([] { return false; }, 100);
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(LoginServerTest, DisconnectInsideTheProfileStopsDeliveriesAndANewAttemptStartsOver) {
  LoginServer server({"--mode", "burst", "--count", "50"});
  // The server sends its 50 messages in a burst, so they may already have been received when the
  // profile is handed over. Disconnecting there must drop them, and the state becomes kIdle, not
  // the kClosed of a failure.
  on_event = [&](const std::string& e) {
    if (e == "P:hello") client.DisconnectLoginServer();
  };
  Connect(server);
  ASSERT_TRUE(WaitEvents(2));
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(events, Events({"1", "P:hello"}));
  EXPECT_EQ(client.state(), State::kIdle);

  on_event = nullptr;
  events.clear();
  states.clear();
  Connect(server);
  // "1", the profile and 50 messages: nothing left from the first attempt is mixed in, or the
  // count and the last index would be off.
  ASSERT_TRUE(WaitEvents(52));
  EXPECT_EQ(events[1], "P:hello");
  EXPECT_EQ(events[51], "M:50,message 50");
}

TEST_F(LoginServerTest, HangingConnectsEndAfterTenSeconds) {
  LoginServer server({"--mode", "hang"});
  ASSERT_NE(server.port(), 0);
  {
    const auto start = Clock::now();
    EXPECT_FALSE(client.ConnectLoginServer("127.0.0.1", server.port(), false));
    // The default wait of 10 s would run out together with the client's own limit, so this one is
    // longer.
    ASSERT_TRUE(WaitEvents(1, 30000));
    EXPECT_EQ(events, Events({"4"}));
    EXPECT_EQ(client.state(), State::kClosed);
    // The limit is 10 s; 100 ms of slack allow for the steps of the timer.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9900));
  }
  {
    events.clear();
    const auto start = Clock::now();
    EXPECT_FALSE(client.ConnectLoginServer("127.0.0.1", server.port(), true));
    EXPECT_EQ(events, Events({"4"}));
    EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(9900));
  }
}

}  // namespace
}  // namespace net
