/*
 * Drives a real EventLoop on the test's own thread and checks the ordering, hold and lifetime
 * rules of posts, worker sends, fd watches and timers. Queued work, ticks and watch callbacks run
 * only while the test iterates the loop, so a test that expects an event spins until its counter
 * changes, and one that expects silence iterates for a while and checks that the counter stood
 * still. Handlers run on the test's thread and can use plain variables; values that a worker
 * thread also touches are atomic.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

class EventLoopTest : public ::testing::Test {
 protected:
  // Spins the real loop until done() or a generous deadline.
  template <typename F>
  bool SpinUntil(F done, int ms = 5000) {
    // The steady clock keeps the deadline right when the wall clock is set during a run.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so a result that arrives in the last turn still
    // counts as success.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A blocking iteration could sleep past the deadline when no source ever becomes ready; the
      // short sleep below gives worker threads time instead.
      loop.Iterate(false);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Has no early exit: it serves checks that something does not happen, and lets timers fall due
  // under a hold.
  void SpinFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) loop.Iterate(false);
  }
  // googletest builds a new fixture for each test, so no hold or queued post leaks from one to the
  // next. As a member, the loop outlives the watches and timers local to a test body, as they
  // require.
  EventLoop loop;
};

TEST_F(EventLoopTest, WorkerSendReturnsOnlyAfterTheLoopRanTheHandler) {
  Dispatch dispatch(loop);
  std::atomic<bool> handler_ran{false}, send_returned{false};
  std::atomic<bool> ran_on_loop{false};
  std::thread worker([&, sender = dispatch.sender()] {
    bool ok = sender.Send([&] {
      ran_on_loop = loop.IsLoopThread();
      // Widens the gap between start and end of the handler, so a send that returned too early
      // would find handler_ran still false.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      handler_ran = true;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(handler_ran.load());  // observed before the send came back
    send_returned = true;
  });
  // Spinning has to come before the join: the worker waits for a handler that only this thread can
  // run, so joining first would deadlock.
  ASSERT_TRUE(SpinUntil([&] { return send_returned.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_loop.load());
}

TEST_F(EventLoopTest, ClosedDispatchReleasesAWaitingSendAndRefusesLaterOnes) {
  auto dispatch = std::make_unique<Dispatch>(loop);
  Dispatch::Sender sender = dispatch->sender();
  Dispatch other(loop);
  bool other_ran = false;
  std::atomic<int> state{0};
  // Three outcomes stay apart: 0 means the send has not returned, 1 that it was accepted, 2 that
  // it was refused.
  std::thread worker([&] { state = sender.Send([] { ADD_FAILURE() << "ran after close"; }) ? 1 : 2; });
  std::thread bystander([s = other.sender(), &other_ran] { EXPECT_TRUE(s.Send([&] { other_ran = true; })); });
  // Let the sends queue up, then close one dispatch without iterating.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dispatch.reset();
  // The loop has not been iterated yet, so this join can finish only because closing the dispatch
  // releases the waiting send.
  worker.join();
  EXPECT_EQ(state.load(), 2);
  std::thread late([&] { EXPECT_FALSE(sender.Send([] { ADD_FAILURE(); })); });
  late.join();
  // An open dispatch would run the function at once on this thread, so this path needs its own
  // refusal check.
  EXPECT_FALSE(sender.Send([] { ADD_FAILURE(); })) << "on the loop's own thread too";
  // The other Part's report is not lost with it.
  EXPECT_TRUE(SpinUntil([&] { return other_ran; }));
  bystander.join();
}

TEST_F(EventLoopTest, HeldSendsAndTicksRunInArrivalOrderAfterTheHold) {
  std::vector<std::string> order;
  Timer timer(loop, [&] { order.push_back("tick"); });
  {
    HoldScope hold(loop);
    loop.Post([&] { order.push_back("a"); });
    timer.StartRepeating(5);
    // Let the timer fall due several times while held: one pending tick only.
    SpinFor(40);
    loop.Post([&] { order.push_back("b"); });
    for (int i = 0; i < 50; ++i) loop.Iterate(false);
    EXPECT_TRUE(order.empty()) << "a host source ran during the hold";
  }
  auto has = [&](const char* what) { return std::find(order.begin(), order.end(), what) != order.end(); };
  ASSERT_TRUE(SpinUntil([&] { return has("b"); }));
  timer.Stop();
  // The held events keep their order; a fresh tick after the hold may come
  // anywhere behind the held one.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "a");
  EXPECT_EQ(order[1], "tick");
  auto b = std::find(order.begin(), order.end(), "b") - order.begin();
  // With a, tick, tick, b the index of b is 3, and only entry 2 is checked here.
  for (long i = 2; i < b; ++i) EXPECT_EQ(order[size_t(i)], "tick");
}

TEST_F(EventLoopTest, FdWatchIsNotDispatchedWhileHeldUnlessItIgnoresTheHold) {
  int sv[2], pv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pv), 0);
  int reads = 0, channel_reads = 0;
  auto reader = [](int fd, int* count) {
    return [fd, count](unsigned ready) {
      if (!(ready & FdWatch::kReadable)) return;
      char c;
      // Taking the one byte empties the socket, so it stops being readable and the count stays at
      // 1.
      ASSERT_EQ(read(fd, &c, 1), 1);
      ++*count;
    };
  };
  FdWatch watch(loop, sv[0], FdWatch::kReadable, reader(sv[0], &reads));
  // The first false is obeys_hold, the second recursive.
  FdWatch channel(loop, pv[0], FdWatch::kReadable, reader(pv[0], &channel_reads), {false, false});
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  ASSERT_EQ(write(pv[1], "x", 1), 1);
  {
    HoldScope hold(loop);
    // Waiting for the channel proves that the loop does dispatch during the hold, so the silent
    // watch below is silent because of the hold.
    EXPECT_TRUE(SpinUntil([&] { return channel_reads == 1; }));
    for (int i = 0; i < 50; ++i) loop.Iterate(false);
    EXPECT_EQ(reads, 0);
  }
  EXPECT_TRUE(SpinUntil([&] { return reads == 1; }));
  for (int fd : {sv[0], sv[1], pv[0], pv[1]}) close(fd);
}

TEST_F(EventLoopTest, ATimerThatIgnoresTheHoldTicksWhileHeld) {
  int held_ticks = 0, plain_ticks = 0;
  Timer plain(loop, [&] { ++plain_ticks; });
  Timer plumbing(loop, [&] { ++held_ticks; }, false);
  {
    HoldScope hold(loop);
    plain.StartOnce(0);
    plumbing.StartOnce(0);
    EXPECT_TRUE(SpinUntil([&] { return held_ticks == 1; }));
    for (int i = 0; i < 50; ++i) loop.Iterate(false);
    EXPECT_EQ(plain_ticks, 0);
  }
  EXPECT_TRUE(SpinUntil([&] { return plain_ticks == 1; }));
}

TEST_F(EventLoopTest, WatchMayDestroyItselfInItsCallback) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto watch = std::make_unique<FdWatch>(loop, sv[0], FdWatch::kWritable, nullptr);
  bool fired = false;
  // A new socket pair has room to send, so the watch is ready without any write. The first watch,
  // with its null callback, is replaced before the loop turns.
  watch = std::make_unique<FdWatch>(loop, sv[0], FdWatch::kWritable, [&](unsigned) {
    // Set before the reset, because destroying the watch may free the captures this lambda reads.
    fired = true;
    watch.reset();
  });
  EXPECT_TRUE(SpinUntil([&] { return fired && !watch; }));
  close(sv[0]);
  close(sv[1]);
}

TEST_F(EventLoopTest, RestartedTimerTakesTheNewPeriodAndAStoppedOneNeverTicks) {
  int ticks = 0;
  Timer timer(loop, [&] { ++ticks; });
  timer.StartRepeating(60000);
  timer.StartRepeating(5);  // replaces the hour-long period
  // Two ticks show that the timer repeats, and SpinUntil gives up after 5000 ms, well before a
  // 60000 ms period could produce one.
  EXPECT_TRUE(SpinUntil([&] { return ticks >= 2; }));
  EXPECT_TRUE(timer.running());
  timer.Stop();
  EXPECT_FALSE(timer.running());
  int after = ticks;
  SpinFor(30);
  EXPECT_EQ(ticks, after) << "a stopped timer ticked";
}

TEST_F(EventLoopTest, SingleShotFiresOnceAndMayRestartItself) {
  int ticks = 0;
  Timer timer(loop, [&] {
    // A single shot counts as stopped before its callback runs, so StartOnce in here begins a
    // fresh run. The first tick makes ticks 1 and restarts; the second makes it 2 and does not.
    EXPECT_FALSE(timer.running());
    if (++ticks == 1) timer.StartOnce(1);
  });
  timer.StartOnce(1);
  EXPECT_TRUE(SpinUntil([&] { return ticks == 2; }));
  SpinFor(20);
  EXPECT_EQ(ticks, 2);
}

TEST_F(EventLoopTest, TimerStoppedOrDestroyedWhileItsTickIsHeldNeverTicks) {
  int ticks = 0;
  Timer stopped(loop, [&] { ++ticks; });
  auto destroyed = std::make_unique<Timer>(loop, [&] { ++ticks; });
  {
    HoldScope hold(loop);
    stopped.StartRepeating(1);
    destroyed->StartOnce(1);
    // Lets both timers fall due under the hold, so that Stop and the destructor meet ticks already
    // waiting.
    SpinFor(20);
    stopped.Stop();
    destroyed.reset();
  }
  for (int i = 0; i < 50; ++i) loop.Iterate(false);
  EXPECT_EQ(ticks, 0);
}

// Holds and boxes (unholds) begun and ended in the orders the launcher makes
// them: a run's hold ends when the page says so or its web process dies, also
// while a box is open; a box's delivery holds for its own wait; the hold of a
// crash begun inside a box outlives it. After each step a real source (a
// readable socket) and the queue run exactly when the loop is not held.
TEST_F(EventLoopTest, HoldsAndBoxesEndInAnyOrderAndEachTakesBackOnlyItself) {
  struct Step {
    const char* op;  // "hold X", "end X", "box X", "close X"
    bool held;       // the loop afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The loop is held when the newest open hold began after the newest open box. In the nested
  // case, number the scopes run 1, outer 2, invoke 3, inner 4, second 5. Opening inner lifts
  // invoke (3 < 4), second holds again (5 > 4), and closing inner leaves 5 against 2, still held.
  // Ending second leaves 1 against 2, free, and closing outer lets run hold once more.
  const Case cases[] = {
      {"a hold taken and released while a box is open",
       {{"hold run", true}, {"box alert", false}, {"hold invoke", true}, {"end invoke", false},
        {"close alert", true}, {"end run", false}}},
      {"a hold that began before the box ends inside it",
       {{"hold run", true}, {"box alert", false}, {"end run", false}, {"close alert", false}}},
      {"a hold that began inside the box outlives it",
       {{"box alert", false}, {"hold crash", true}, {"close alert", true}, {"end crash", false}}},
      {"a crash inside the box: the run ends, the wait for the new document begins",
       {{"hold run", true}, {"box alert", false}, {"end run", false}, {"hold document", true},
        {"close alert", true}, {"end document", false}}},
      {"nested boxes, each lifting only what is older than itself",
       {{"hold run", true}, {"box outer", false}, {"hold invoke", true}, {"box inner", false},
        {"end invoke", false}, {"hold second", true}, {"close inner", true}, {"end second", false},
        {"close outer", true}, {"end run", false}}},
      {"holds alone end in any order",
       {{"hold a", true}, {"hold b", true}, {"end a", true}, {"hold c", true}, {"end c", true}, {"end b", false}}},
  };
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "x", 1), 1);  // stays unread: readable on every turn
  int watched = 0;
  FdWatch watch(loop, sv[0], FdWatch::kReadable, [&](unsigned) { ++watched; });
  int posted = 0, ran = 0;  // outlive a case that failed with posts still queued
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scopes live on the heap under their names because locals could end only in reverse order,
    // while the cases end them in any order.
    std::map<std::string, std::unique_ptr<HoldScope>> holds;
    std::map<std::string, std::unique_ptr<UnholdScope>> boxes;
    posted = ran = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.op);
      const std::string op = step.op;
      // "hold run" splits at the space into the verb "hold" and the name "run".
      const std::string verb = op.substr(0, op.find(' ')), what = op.substr(op.find(' ') + 1);
      if (verb == "hold") holds[what] = std::make_unique<HoldScope>(loop);
      if (verb == "end") holds.erase(what);
      if (verb == "box") boxes[what] = std::make_unique<UnholdScope>(loop);
      if (verb == "close") boxes.erase(what);
      EXPECT_EQ(loop.held(), step.held);
      // Posts made under a hold add up until a free step runs them all. In the first case, step 1
      // leaves posted 1 and ran 0, and step 2 brings both to 2.
      ++posted;
      loop.Post([&] { ++ran; });
      const int ran_before = ran, watched_before = watched;
      for (int i = 0; i < 20; ++i) loop.Iterate(false);
      if (step.held) {
        EXPECT_EQ(ran, ran_before) << "a held post ran";
        EXPECT_EQ(watched, watched_before) << "a held watch was dispatched";
      } else {
        EXPECT_EQ(ran, posted) << "posts waited with nothing holding them";
        EXPECT_GT(watched, watched_before) << "the watch waited with nothing holding it";
      }
    }
    // Each case ends all its scopes, so the next one starts with a free loop.
    EXPECT_FALSE(loop.held());
  }
  for (int fd : sv) close(fd);
}

}  // namespace
}  // namespace platform
