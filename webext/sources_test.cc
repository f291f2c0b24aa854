// The extension's sources on a real GLib loop: none fires once its owner is
// gone or has cancelled it, and each can be started again or cancelled from
// inside its own callback (the page's pause and resume do both).
#include "webext/sources.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace webext {
namespace {

// Spins the default context until done() or a generous deadline.
template <typename F>
bool SpinUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Lets every source already due run: a timer of `ms` fires after them.
void SpinPast(unsigned ms) {
  bool passed = false;
  Timeout sentinel([&] { passed = true; });
  sentinel.Start(ms);
  ASSERT_TRUE(SpinUntil([&] { return passed; }));
}

class Socket {
 public:
  Socket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~Socket() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  void Send() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
  void Drain() {
    char c;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(WebextSources, ADestroyedOrCancelledSourceNeverFires) {
  enum Kind { kIdle, kTimeout, kWatch };
  for (Kind kind : {kIdle, kTimeout, kWatch}) {
    for (bool destroy : {true, false}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << (destroy ? ", destroyed" : ", cancelled"));
      Socket socket;
      socket.Send();  // readable from the start
      int fired = 0;
      std::unique_ptr<Idle> idle;
      std::unique_ptr<Timeout> timeout;
      std::unique_ptr<ReadWatch> watch;
      switch (kind) {
        case kIdle:
          idle = std::make_unique<Idle>(G_PRIORITY_DEFAULT, [&] { ++fired; });
          idle->Schedule();
          ASSERT_TRUE(idle->pending());
          if (destroy) idle.reset(); else idle->Cancel();
          break;
        case kTimeout:
          timeout = std::make_unique<Timeout>([&] { ++fired; });
          timeout->Start(1);
          if (destroy) timeout.reset(); else timeout->Cancel();
          break;
        case kWatch:
          watch = std::make_unique<ReadWatch>([&] { return ++fired, true; });
          watch->Start(socket.read_end());
          ASSERT_TRUE(watch->watching());
          if (destroy) watch.reset(); else watch->Cancel();
          break;
      }
      SpinPast(20);
      EXPECT_EQ(fired, 0);
    }
  }
}

TEST(WebextSources, OneShotsCoalesceAndStartAgainFromTheirOwnCallback) {
  int idle_runs = 0;
  Idle* idle_self = nullptr;
  Idle idle(G_PRIORITY_DEFAULT, [&] {
    EXPECT_FALSE(idle_self->pending());  // over once it runs
    if (++idle_runs < 3) idle_self->Schedule();
  });
  idle_self = &idle;
  idle.Schedule();
  idle.Schedule();  // already pending: the same run
  int timeout_runs = 0;
  Timeout* timeout_self = nullptr;
  Timeout timeout([&] {
    if (++timeout_runs < 3) timeout_self->Start(1);
  });
  timeout_self = &timeout;
  timeout.Start(1);
  timeout.Start(1);
  ASSERT_TRUE(SpinUntil([&] { return idle_runs == 3 && timeout_runs == 3; }));
  SpinPast(20);
  EXPECT_EQ(idle_runs, 3);
  EXPECT_EQ(timeout_runs, 3);
  EXPECT_FALSE(idle.pending());
  EXPECT_FALSE(timeout.pending());
}

TEST(WebextSources, AWatchEndsWhenItsCallbackSaysSoOrCancelsItselfAndCanStartAgain) {
  Socket socket;
  enum Answer { kStop, kCancelInside, kRestartInside } answer = kStop;
  int calls = 0;
  ReadWatch* self = nullptr;
  ReadWatch watch([&] {
    ++calls;
    socket.Drain();
    switch (answer) {
      case kStop: return false;
      case kCancelInside: self->Cancel(); return true;
      case kRestartInside:
        self->Cancel();
        self->Start(socket.read_end());
        return false;  // the old source's answer; the new one watches on
    }
    return false;
  });
  self = &watch;
  for (Answer a : {kStop, kCancelInside, kRestartInside}) {
    SCOPED_TRACE(a);
    answer = a;
    calls = 0;
    watch.Start(socket.read_end());
    socket.Send();
    ASSERT_TRUE(SpinUntil([&] { return calls == 1; }));
    EXPECT_EQ(watch.watching(), a == kRestartInside);
    socket.Send();
    if (a == kRestartInside) {
      ASSERT_TRUE(SpinUntil([&] { return calls == 2; }));
      watch.Cancel();
    } else {
      SpinPast(20);
      EXPECT_EQ(calls, 1);
      socket.Drain();
    }
  }
}

}  // namespace
}  // namespace webext
