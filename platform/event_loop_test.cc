#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMainThread();
    OpenMainDispatch();
  }
  // Spins the real loop until done() or a generous deadline.
  template <typename F>
  bool SpinUntil(F done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      IterateMainContext(false);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

TEST_F(EventLoopTest, WorkerSendReturnsOnlyAfterMainRanTheHandler) {
  std::atomic<bool> handler_ran{false}, send_returned{false};
  std::atomic<bool> ran_on_main{false};
  std::thread worker([&] {
    bool ok = SendToMain([&] {
      ran_on_main = IsMainThread();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      handler_ran = true;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(handler_ran.load());  // observed before the send came back
    send_returned = true;
  });
  ASSERT_TRUE(SpinUntil([&] { return send_returned.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_main.load());
}

TEST_F(EventLoopTest, SendAfterCloseIsDroppedAndWaitingSendIsReleased) {
  std::atomic<int> state{0};
  std::thread worker([&] {
    state = SendToMain([] { ADD_FAILURE() << "ran after close"; }) ? 1 : 2;
  });
  // Let the send queue up, then close without ever iterating.
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (state != 0) break;
    CloseMainDispatch();
  }
  worker.join();
  EXPECT_EQ(state.load(), 2);
  std::thread late([] { EXPECT_FALSE(SendToMain([] { ADD_FAILURE(); })); });
  late.join();
  OpenMainDispatch();
}

TEST_F(EventLoopTest, HeldSendsAndTicksRunInArrivalOrderAfterTheHold) {
  std::vector<std::string> order;
  WindowTimers timers([&](unsigned id) { order.push_back("tick" + std::to_string(id)); });
  {
    HoldScope hold;
    PostToMain([&] { order.push_back("a"); });
    timers.Set(1, 5);
    // Let the timer fall due several times while held: one pending tick only.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    while (std::chrono::steady_clock::now() < end) IterateMainContext(false);
    PostToMain([&] { order.push_back("b"); });
    for (int i = 0; i < 50; ++i) IterateMainContext(false);
    EXPECT_TRUE(order.empty()) << "a host source ran during the hold";
  }
  auto has = [&](const char* what) { return std::find(order.begin(), order.end(), what) != order.end(); };
  ASSERT_TRUE(SpinUntil([&] { return has("b"); }));
  timers.Kill(1);
  // The held events keep their order; a fresh tick after the hold may come
  // anywhere behind the held one.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "a");
  EXPECT_EQ(order[1], "tick1");
  auto b = std::find(order.begin(), order.end(), "b") - order.begin();
  for (long i = 2; i < b; ++i) EXPECT_EQ(order[size_t(i)], "tick1");
}

TEST_F(EventLoopTest, FdWatchIsNotDispatchedWhileHeld) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int reads = 0;
  FdWatch watch(sv[0], FdWatch::kReadable, [&](unsigned ready) {
    if (ready & FdWatch::kReadable) {
      char c;
      ASSERT_EQ(read(sv[0], &c, 1), 1);
      ++reads;
    }
  });
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  {
    HoldScope hold;
    for (int i = 0; i < 50; ++i) IterateMainContext(false);
    EXPECT_EQ(reads, 0);
  }
  EXPECT_TRUE(SpinUntil([&] { return reads == 1; }));
  close(sv[0]);
  close(sv[1]);
}

TEST_F(EventLoopTest, WatchMayDestroyItselfInItsCallback) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto watch = std::make_unique<FdWatch>(sv[0], FdWatch::kWritable, nullptr);
  bool fired = false;
  watch = std::make_unique<FdWatch>(sv[0], FdWatch::kWritable, [&](unsigned) {
    fired = true;
    watch.reset();
  });
  EXPECT_TRUE(SpinUntil([&] { return fired && !watch; }));
  close(sv[0]);
  close(sv[1]);
}

TEST_F(EventLoopTest, TimerReplacedBySameIdTakesTheNewPeriod) {
  int ticks = 0;
  WindowTimers timers([&](unsigned) { ++ticks; });
  EXPECT_EQ(timers.Set(1, 60000), 1u);
  EXPECT_EQ(timers.Set(1, 5), 1u);  // replaces the hour-long timer
  EXPECT_TRUE(SpinUntil([&] { return ticks >= 2; }));
  EXPECT_TRUE(timers.Kill(1));
  EXPECT_FALSE(timers.Kill(1));
  int after = ticks;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < end) IterateMainContext(false);
  EXPECT_EQ(ticks, after) << "a killed timer ticked";
}

TEST_F(EventLoopTest, TimerKilledWhileItsTickIsHeldNeverTicks) {
  int ticks = 0;
  WindowTimers timers([&](unsigned) { ++ticks; });
  {
    HoldScope hold;
    timers.Set(7, 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < end) IterateMainContext(false);
    timers.Kill(7);
  }
  for (int i = 0; i < 50; ++i) IterateMainContext(false);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace platform
