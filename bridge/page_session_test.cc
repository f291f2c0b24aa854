/*
 * Checks how PageSession turns load, peer, call and crash events into a state, into holds on a
 * real event loop, and into an answer from Admit. Events are given as strings, and Apply turns
 * each into a call on the session or into opening or closing a scope object kept in the fixture.
 * The tests in which Admit has to wait queue their later events on a timer first, because Admit
 * turns the loop itself and returns only once those events have changed the session or the ending
 * flag. The crash-count test passes its own times, so it needs neither sleeps nor loop turns.
 */
#include "bridge/page_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace bridge {
namespace {

using State = PageSession::State;
using Admission = PageSession::Admission;

// The session on a real loop, driven by the events the window and the channel
// report, without either.
class PageSessionTest : public ::testing::Test {
 protected:
  // One event by its name; a number after "call" is the call's id.
  void Apply(const std::string& op) {
    // A name that matches no branch falls through to ADD_FAILURE, so a misspelt step in a table
    // fails the test instead of being skipped.
    if (op == "load started") return session_->OnLoadStarted();
    if (op == "commit") return session_->OnLoadCommitted();
    if (op == "hello") return session_->OnPeer();
    if (op == "peer lost") return session_->OnPeerLost();
    // The cast drops the verdict on loading again, which the crash-count test checks with explicit
    // times.
    if (op == "crash") return void(session_->OnWebProcessGone());
    if (op == "run ended") return session_->OnRunEnded();
    // Matches by prefix and reads the id from the sixth character on: "call 7" opens a CallScope
    // with id 7. The scope stays open until "return".
    if (op.rfind("call ", 0) == 0)
      return calls_.push_back(std::make_unique<PageSession::CallScope>(*session_, uint32_t(std::stoul(op.substr(5)))));
    // Closes the innermost call. Like "result" and "close box", it needs a scope of its kind to be
    // open, since pop_back on an empty vector is undefined.
    if (op == "return") return calls_.pop_back();
    if (op == "invoke") return invokes_.push_back(std::make_unique<PageSession::InvokeScope>(*session_));
    if (op == "result") return invokes_.pop_back();
    if (op == "box") return boxes_.push_back(std::make_unique<platform::UnholdScope>(loop_));
    if (op == "close box") return boxes_.pop_back();
    ADD_FAILURE() << "no such event: " << op;
  }
  // A document that is there: its extension's hello, then its commit.
  void Ready() {
    // With the peer already known, the commit goes straight to kReady: kLoading is skipped and the
    // extension timer is not started.
    Apply("hello");
    Apply("commit");
    ASSERT_EQ(session_->state(), State::kReady);
  }
  // Whether a host event (a post on the loop) runs now.
  bool HostEventRuns() {
    bool ran = false;
    // A post made while the loop is held can stay queued after this function has returned and run
    // in a later step. The post therefore keeps only a weak pointer: once `alive` is gone, lock()
    // fails and the dead `ran` is not written.
    auto alive = std::make_shared<bool*>(&ran);
    loop_.Post([weak = std::weak_ptr<bool*>(alive)] {
      if (auto p = weak.lock()) **p = true;
    });
    // Turns without blocking, since a held post would leave a blocking turn with nothing to wake
    // it. A held loop uses up all 200 turns before the answer is false.
    for (int i = 0; i < 200 && !ran; ++i) loop_.Iterate(false);
    return ran;
  }

  // Declaration order matters: members are destroyed in reverse, so the scopes go before the
  // session they refer to, and the session before the loop.
  platform::EventLoop loop_;
  std::unique_ptr<PageSession> session_ = std::make_unique<PageSession>(loop_);
  std::vector<std::unique_ptr<PageSession::CallScope>> calls_;
  std::vector<std::unique_ptr<PageSession::InvokeScope>> invokes_;
  std::vector<std::unique_ptr<platform::UnholdScope>> boxes_;
};

TEST_F(PageSessionTest, TransitionsAndHolds) {
  struct Step {
    const char* op;
    State state;
    bool held;  // what the loop does with a host event afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const State kNoDocument = State::kNoDocument, kLoading = State::kLoading, kReady = State::kReady,
              kInRun = State::kInRun, kInInvoke = State::kInInvoke, kCrashed = State::kCrashed;
  // Each step gives the event, then the state and the hold expected right after it. In the last
  // case, the run's hold is older than the box, so "box" gives false; "peer lost" ends the run;
  // "crash" then takes a document hold younger than the box, so the loop is held although the box
  // is still open.
  const Case cases[] = {
      {"the extension's hello before the commit",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}}},
      {"a commit before the hello holds until the hello",
       {{"commit", kLoading, true}, {"hello", kReady, false}}},
      {"a navigation: no document from the load's start to its commit, nothing held",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"load started", kNoDocument, false},
        {"commit", kReady, false}}},
      {"a run holds from its first call until it ends",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"return", kInRun, true}, {"call 2", kInRun, true}, {"return", kInRun, true},
        {"run ended", kReady, false}}},
      {"an invoke holds, and a call inside it starts no run",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"invoke", kInInvoke, true},
        {"call 7", kInInvoke, true}, {"return", kInInvoke, true}, {"result", kReady, false}}},
      {"an invoke from a run's call nests inside the run",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"invoke", kInInvoke, true}, {"result", kInRun, true}, {"return", kInRun, true},
        {"run ended", kReady, false}}},
      {"a run's end read inside an invoke: the invoke's wait still holds",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"return", kInRun, true}, {"invoke", kInInvoke, true}, {"run ended", kInInvoke, true},
        {"result", kReady, false}}},
      {"a crash holds until the new document is ready, whatever comes first",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"crash", kCrashed, true},
        {"load started", kCrashed, true}, {"hello", kCrashed, true}, {"commit", kReady, false}}},
      {"after a crash the new document commits before its hello",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"crash", kCrashed, true},
        {"commit", kLoading, true}, {"hello", kReady, false}}},
      {"a load that starts while the extension is awaited keeps the hold",
       {{"commit", kLoading, true}, {"load started", kCrashed, true}, {"hello", kCrashed, true},
        {"commit", kReady, false}}},
      {"a lost peer ends its run; the document stays until WebKit's report",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"return", kInRun, true}, {"peer lost", kReady, false}, {"crash", kCrashed, true}}},
      {"a crash before any page",
       {{"crash", kCrashed, true}, {"load started", kCrashed, true}, {"commit", kLoading, true},
        {"hello", kReady, false}}},
      {"a box inside a run lets events in, and a delivery from it still holds",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"box", kInRun, false}, {"invoke", kInInvoke, true}, {"result", kInRun, false},
        {"close box", kInRun, true}, {"return", kInRun, true}, {"run ended", kReady, false}}},
      {"a crash while a box is open: held from the report, with the box or without",
       {{"hello", kNoDocument, false}, {"commit", kReady, false}, {"call 1", kInRun, true},
        {"box", kInRun, false}, {"peer lost", kReady, false}, {"crash", kCrashed, true},
        {"close box", kCrashed, true}, {"return", kCrashed, true}, {"hello", kCrashed, true},
        {"commit", kReady, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The assignment destroys the previous session and with it any hold it still had, as after the
    // case that ends in kCrashed. Call and invoke scopes must be closed by then, because they
    // refer to the old session.
    session_ = std::make_unique<PageSession>(loop_);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.op);
      Apply(step.op);
      EXPECT_STREQ(StateName(session_->state()), StateName(step.state));
      // Holds() knows the session's reasons but not the boxes. Inside a run with a box open it
      // stays true while the loop is not held, so the two are compared only without a box.
      if (boxes_.empty()) {
        EXPECT_EQ(session_->Holds(), step.held);
      }
      // Asks the loop for its own view, then proves it with a real post.
      EXPECT_EQ(loop_.held(), step.held);
      EXPECT_EQ(HostEventRuns(), !step.held);
    }
    EXPECT_TRUE(calls_.empty() && invokes_.empty() && boxes_.empty()) << "a case left a scope open";
  }
}

// Both halves of the condition are switched separately: a hello without a commit gives a peer but
// no document, and a lost peer leaves the document in kReady with no one to wait for.
TEST_F(PageSessionTest, OnlyAReadyDocumentWithItsPeerIsAwaitedOnTheChannelAlone) {
  EXPECT_FALSE(session_->may_await_on_channel());
  Apply("hello");
  EXPECT_FALSE(session_->may_await_on_channel()) << "before the commit";
  Apply("commit");
  EXPECT_TRUE(session_->may_await_on_channel());
  Apply("peer lost");
  EXPECT_FALSE(session_->may_await_on_channel());
  Apply("hello");
  EXPECT_TRUE(session_->may_await_on_channel()) << "a new peer of the same document";
  Apply("load started");
  EXPECT_FALSE(session_->may_await_on_channel());
}

TEST_F(PageSessionTest, AnEventMeetsTheDocumentOrItsAbsence) {
  // No case here may wait: with an ending that stays false and no event scheduled, a waiting Admit
  // would turn the loop forever.
  auto never = [] { return false; };
  EXPECT_EQ(session_->Admit(never), Admission::kNoDocument);
  Ready();
  EXPECT_EQ(session_->Admit(never), Admission::kDeliver);
  // The run is under way, but the document is not awaited, so Admit answers before it reaches its
  // check for a first run.
  Apply("call 1");
  EXPECT_EQ(session_->Admit(never), Admission::kDeliver) << "from inside a call of the run";
  Apply("return");
  Apply("run ended");
  Apply("load started");
  EXPECT_EQ(session_->Admit(never), Admission::kNoDocument) << "navigating: not awaited";
}

// The events that end a wait come from sources that run whatever the hold,
// as the channel and WebKit do.
class AwaitTest : public PageSessionTest {
 protected:
  // Runs `steps` one by one on later turns, unheld.
  void Later(std::vector<std::function<void()>> steps) {
    steps_ = std::move(steps);
    // The timer fires only when the loop turns, so no step runs before the test enters Admit.
    plumbing_.StartRepeating(2);
  }
  std::vector<std::function<void()>> steps_;
  size_t next_ = 0;
  // Runs one step per firing and stops after the last. The final `false` keeps the timer outside
  // the hold; otherwise the wait in Admit would block the very events that end it.
  platform::Timer plumbing_{loop_,
                            [this] {
                              if (next_ < steps_.size()) steps_[next_++]();
                              if (next_ == steps_.size()) plumbing_.Stop();
                            },
                            false};
};

// The commit alone does not end the wait: the document is ready, but in_run_ is set and
// current_call() is 0 after "return", so Admit keeps turning until "run ended".
TEST_F(AwaitTest, AfterACrashAnEventWaitsForTheNewDocumentAndItsFirstRunHeldBehindIt) {
  Ready();
  Apply("crash");
  int host_events = 0;
  // Made without the `false` that plumbing_ passes, so this timer is subject to the hold and
  // stands for the host's own events.
  platform::Timer host(loop_, [&] { ++host_events; });
  host.StartRepeating(1);
  std::vector<std::string> seen;
  Later({[&] { Apply("load started"); },
         [&] { Apply("hello"); },
         [&] { Apply("call 1"); },  // the new document's first script calls the host ...
         [&] { Apply("return"); },
         [&] { Apply("commit"); },  // ... and is ready while that run goes on
         [&] { seen.push_back(StateName(session_->state())); },
         [&] { Apply("run ended"); }});
  EXPECT_EQ(session_->Admit([] { return false; }), Admission::kDeliver);
  EXPECT_EQ(next_, steps_.size()) << "delivered before the new document's first run ended";
  EXPECT_EQ(seen, std::vector<std::string>{"in a run"});
  // "run ended" lifts the session's run hold during a turn, but Admit's own HoldScope lasts until
  // it returns, so the timer gets no chance in between.
  EXPECT_EQ(host_events, 0) << "a host event ran while the event waited";
  EXPECT_EQ(session_->state(), State::kReady);
}

// Here current_call() is 1 when the commit arrives, so Admit delivers at once. Waiting for the run
// to end would not finish, because the run cannot end before this call returns.
TEST_F(AwaitTest, AnEventFromACallOfTheNewDocumentsFirstRunIsDeliveredInIt) {
  Ready();
  Apply("crash");
  Apply("hello");
  Apply("call 1");  // a call of the new document's first run, before its commit
  Later({[&] { Apply("commit"); }});
  EXPECT_EQ(session_->Admit([] { return false; }), Admission::kDeliver);
  EXPECT_EQ(session_->state(), State::kInRun);
  Apply("return");
}

// Admit itself moves the session to kCrashed when it finds kReady without a peer. Without that it
// would deliver at once, and next_ would still be 0 instead of 3.
TEST_F(AwaitTest, AnEventThatFindsThePeerGoneWaitsAsAfterTheCrashReport) {
  Ready();
  Apply("peer lost");  // WebKit has not said so yet
  EXPECT_EQ(session_->state(), State::kReady);
  Later({[&] { Apply("crash"); }, [&] { Apply("hello"); }, [&] { Apply("commit"); }});
  EXPECT_EQ(session_->Admit([] { return false; }), Admission::kDeliver);
  EXPECT_EQ(next_, steps_.size());
}

TEST_F(AwaitTest, TheWaitEndsWithTheLauncher) {
  Apply("commit");  // its extension never comes
  bool ending = false;
  // The empty first step makes Admit go round its loop once with `ending` still false before the
  // second step ends the wait.
  Later({[] {}, [&] { ending = true; }});
  EXPECT_EQ(session_->Admit([&] { return ending; }), Admission::kGone);
  EXPECT_EQ(session_->state(), State::kLoading);
}

TEST_F(PageSessionTest, AnExtensionThatNeverSaysHelloIsReportedThroughTheHold) {
  struct Case {
    const char* name;
    std::vector<const char*> ops;
    bool missing;
  } cases[] = {
      {"committed, no hello", {"commit"}, true},
      {"the hello comes in time", {"commit", "hello"}, false},
      {"a crash before the first commit starts no clock", {"crash"}, false},
      {"committed after a crash, no hello", {"crash", "load started", "commit"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of 20 ms against the 200 ms watched below leaves room for a late timer, and shows in
    // the other cases that no report comes.
    session_ = std::make_unique<PageSession>(loop_, 20);
    int missing = 0;
    session_->on_extension_missing = [&] { ++missing; };
    for (const char* op : c.ops) Apply(op);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until && !missing) loop_.Iterate(false);
    EXPECT_EQ(missing, c.missing ? 1 : 0);
    if (c.missing) {
      // The session is still in kLoading and holding, so the report can only have come from a
      // timer that runs in spite of the hold.
      EXPECT_TRUE(loop_.held()) << "the report came only once the hold was gone";
    }
  }
}

// The window is measured from the previous crash, not from the first. Crashes at 0, 25, 50 and 75
// are each 25 seconds apart, so the count reaches 4 and the last is refused; gaps of 31 seconds
// exceed the window of 30 and restart the count each time.
TEST(PageSessionCrashes, APageThatKeepsCrashingIsNotLoadedAgain) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<int> at;  // seconds
    std::vector<bool> reload;
  } cases[] = {
      {"four in a row", {0, 1, 2, 3}, {true, true, true, false}},
      {"a quiet spell starts the count again", {0, 1, 2, 40, 41, 42, 43}, {true, true, true, true, true, true, false}},
      {"each within the window of the one before", {0, 25, 50, 75}, {true, true, true, false}},
      {"apart", {0, 31, 62, 93, 124}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::EventLoop loop;
    PageSession session(loop);
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> got;
    for (int s : c.at) got.push_back(session.OnWebProcessGone(start + seconds(s)));
    EXPECT_EQ(got, c.reload);
    // The state is the same whether or not another load is allowed, so after a refusal events go
    // on waiting.
    EXPECT_EQ(session.state(), PageSession::State::kCrashed);
  }
}

}  // namespace
}  // namespace bridge
