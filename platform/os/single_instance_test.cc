/*
 * Plays holder, later start and stray peer in one process, so both ends pass the same-user check.
 * The holder answers only while the loop turns, which is why each test turns it by hand before
 * looking at the counter.
 */
#include "platform/os/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace platform {
namespace {

// The process id keeps parallel runs of the test apart. The path is only hashed into a socket
// name, so no such folder has to exist.
std::string Key(const char* what) { return std::string("/tmp/zl-single-instance-test/") + what + std::to_string(getpid()); }

void TurnUntil(EventLoop& loop, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) loop.Iterate(false);
}

TEST(SingleInstance, ALaterStartIsRefusedAndRaisesTheFirst) {
  EventLoop loop;
  int raised = 0;
  auto first = SingleInstance::Claim(loop, Key("a"), [&] { ++raised; });
  ASSERT_TRUE(first.ok()) << first.status().message();
  for (int start = 1; start <= 2; ++start) {
    // Returns EEXIST as soon as the line is sent, before the holder has read it; the counter moves
    // in the turns that follow.
    auto later = SingleInstance::Claim(loop, Key("a"), [] { ADD_FAILURE() << "a refused start holds nothing"; });
    EXPECT_EQ(later.status().code(), EEXIST);
    TurnUntil(loop, [&] { return raised == start; });
    EXPECT_EQ(raised, start);
  }
  // Another folder is another launcher.
  auto other = SingleInstance::Claim(loop, Key("b"), [] {});
  EXPECT_TRUE(other.ok());
}

TEST(SingleInstance, TheKeyIsFreeOnceTheHolderIsGone) {
  EventLoop loop;
  {
    auto first = SingleInstance::Claim(loop, Key("c"), [] {});
    ASSERT_TRUE(first.ok());
  }
  EXPECT_TRUE(SingleInstance::Claim(loop, Key("c"), [] {}).ok());
}

TEST(SingleInstance, APeerThatSaysNothingElseRaisesNothing) {
  EventLoop loop;
  int raised = 0;
  auto first = SingleInstance::Claim(loop, Key("d"), [&] { ++raised; });
  ASSERT_TRUE(first.ok());
  const std::string name = SingleInstance::SocketName(Key("d"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // An empty text is just a hang-up, "hello\n" has the right length of six bytes but other
  // content, and "rais" stops short.
  for (const char* text : {"", "hello\n", "rais"}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    if (*text) {
      ASSERT_EQ(send(fd, text, strlen(text), 0), ssize_t(strlen(text)));
    }
    close(fd);
  }
  // The loop has not turned yet, so three peers and this ask wait together within the listen
  // backlog of four.
  auto later = SingleInstance::Claim(loop, Key("d"), [] {});  // a real ask, last
  EXPECT_EQ(later.status().code(), EEXIST);
  TurnUntil(loop, [&] { return raised > 0; });
  for (int i = 0; i < 20; ++i) loop.Iterate(false);
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace platform
