/*
 * Exercises the two-ended message channel between a host and a script page, starting with its
 * parts: the method table, the frame codec, charset conversion and the page end alone. The fixture
 * then joins a real host end to a page end on its own thread, or to hand-written frames on a raw
 * socket. A page CALL is answered by a RESULT and a host INVOKE by an INVOKE_RESULT, and the two
 * nest. Most hold checks count timer ticks on the host's loop, which must stand still while an
 * INVOKE waits or a page run is open. Tests with a page thread raise their finishing flag before
 * they join it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bridge/channel_protocol.h"
#include "bridge/host_channel.h"
#include "bridge/method_table.h"
#include "bridge/page_endpoint.h"
#include "bridge/page_session.h"
#include "bridge/script_error.h"
#include "platform/event_loop.h"
#include "platform/os/local_socket.h"
#include "platform/os/text.h"

namespace bridge {
namespace {

// Ids are dense and start at 1, so row i of the table holds id i + 1. That leaves 0 free to mean
// "no such method", which FindMethod returns and MethodById answers with null. Inserting or
// reordering rows changes the ids and breaks this test.
TEST(MethodTable, NamesMatchWithoutRegardToCaseInTableOrder) {
  EXPECT_EQ(kMethods[0].id, 1);
  EXPECT_EQ(kMethods[kMethodCount - 1].id, kMethodCount);
  for (int i = 0; i < kMethodCount; ++i) EXPECT_EQ(kMethods[i].id, i + 1);
  struct Case {
    const char* name;
    int id;
  } cases[] = {
      {"GetAppStartArg", kGetAppStartArg}, {"getappstartarg", kGetAppStartArg},
      {"GETLANUCHERDIRPATH", kGetLanucherDirPath}, {"ReadLaunhcerConfig", kReadLaunhcerConfig},
      {"ReadLauncherConfig", 0},  // the contract's spelling only
      {"Exit", kExit}, {"NoSuchMethod", 0}, {"", 0}, {"GetLocalIP ", 0},
      {"getlocal\xC4\xB1p", 0},  // a dotless i folds to I only outside English rules
  };
  // Each lookup is on the whole name: the trailing blank in "GetLocalIP " is enough to miss.
  for (const Case& c : cases) EXPECT_EQ(FindMethod(c.name), c.id) << c.name;
  EXPECT_STREQ(MethodById(kConnectLoginServer)->params, "snb");
  EXPECT_EQ(MethodById(0), nullptr);
  // 28 lies past the last row, so this line has to change when the table grows that far.
  EXPECT_EQ(MethodById(28), nullptr);
}

TEST(MethodTable, ElevenMethodsHaveNoValue) {
  int nulls = 0;
  for (const Method& m : kMethods) nulls += m.result == Type::kNull;
  EXPECT_EQ(nulls, 11);
}

// Encodes five kinds of message into one stream and decodes it again. The 100,000-byte result and
// the negative number check the wide length and the sign; the second INVOKE field is UTF-8 beyond
// ASCII.
TEST(ChannelCodec, EveryKindRoundTripsThroughAByteAtATimeFeed) {
  std::vector<Message> msgs(5);
  msgs[0].kind = Kind::kHello;
  msgs[0].text = "token";
  msgs[1].kind = Kind::kCall;
  msgs[1].id = 7;
  msgs[1].method = kConnectLoginServer;
  msgs[1].args = {Value::String("h\0st"), Value::Number(-7000), Value::Bool(true)};
  msgs[2].kind = Kind::kResult;
  msgs[2].id = 7;
  msgs[2].value = Value::String(std::string(100000, 'x'));
  msgs[3].kind = Kind::kInvoke;
  msgs[3].id = 9;
  msgs[3].parent = 7;
  msgs[3].name = "OnLoginEvent";
  msgs[3].text = "\xE4\xB8\xAD";
  msgs[4].kind = Kind::kInvokeResult;
  msgs[4].id = 9;
  msgs[4].status = InvokeStatus::kScriptError;
  msgs[4].text = "boom";
  std::string wire;
  for (const Message& m : msgs) Encode(m, &wire);
  Decoder d;
  std::vector<Message> got;
  Message m;
  for (char c : wire) {
    // Feeding single bytes cuts each frame at every possible place, inside the length as well as
    // inside the fields. Next must return false and keep what it has until the frame is whole.
    d.Feed(&c, 1);
    while (d.Next(&m)) got.push_back(m);
  }
  // Fatal on purpose: the lines below index got[0] to got[4].
  ASSERT_EQ(got.size(), msgs.size());
  EXPECT_EQ(got[0].text, "token");
  EXPECT_EQ(got[1].args.size(), 3u);
  EXPECT_TRUE(got[1].args[0] == msgs[1].args[0]);
  EXPECT_TRUE(got[1].args[1] == Value::Number(-7000));
  EXPECT_TRUE(got[1].args[2] == Value::Bool(true));
  EXPECT_EQ(got[2].value.text.size(), 100000u);
  EXPECT_EQ(got[3].parent, 7u);
  EXPECT_EQ(got[3].text, "\xE4\xB8\xAD");
  EXPECT_EQ(got[4].status, InvokeStatus::kScriptError);
  EXPECT_FALSE(got[4].ok);
  // Nothing may be left over once the last frame is taken, or the next message on the stream would
  // be read from the wrong offset.
  EXPECT_TRUE(d.empty());
}

// Two kinds of bad length: one that disagrees with the fields inside the frame, and one too large
// to accept at all.
TEST(ChannelCodec, BrokenFramesAreRefused) {
  std::string wire;
  Message m;
  m.kind = Kind::kResult;
  m.value = Value::String("abc");
  Encode(m, &wire);
  std::string lying = wire;
  lying[0] = char(lying[0] + 1);  // one byte more than the fields hold
  // The extra byte makes the enlarged frame complete. Without it the decoder would merely wait for
  // one more byte, and the mismatch between length and fields would go untested.
  lying.push_back('x');
  // Only the length is sent, as 4,294,967,295, with no body behind it. The refusal therefore has
  // to come from the length alone, before any waiting or allocating for the body.
  std::string huge = "\xff\xff\xff\xff";
  for (const std::string& bad : {lying, huge}) {
    Decoder d;
    d.Feed(bad.data(), bad.size());
    Message out;
    EXPECT_FALSE(d.Next(&out));
    // Next also returns false for a frame that is just incomplete; a non-empty error() is what
    // tells a broken stream from a short one.
    EXPECT_FALSE(d.error().empty());
  }
}

TEST(AnsiText, CharactersTheCharsetCannotHoldBecomeQuestionMarks) {
  std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87 ok";
  EXPECT_EQ(platform::Utf8ToCharset(chinese, "UTF-8"), chinese);
  // One question mark stands for each character, not each byte: the two Chinese characters take
  // six bytes in UTF-8 and become two marks.
  EXPECT_EQ(platform::Utf8ToCharset(chinese, "ISO-8859-1"), "?? ok");
  EXPECT_EQ(platform::Utf8ToCharset("caf\xC3\xA9", "ISO-8859-1"), "caf\xE9");
  std::string gbk = platform::Utf8ToCharset(chinese, "GBK");
  // 2 characters of 2 bytes plus the 3 ASCII bytes of " ok" make 7.
  EXPECT_EQ(gbk.size(), 7u);  // two bytes a character
  EXPECT_EQ(platform::CharsetToUtf8(gbk, "GBK"), chinese);
  // Broken UTF-8 never passes through as it is.
  std::string broken = platform::Utf8ToCharset("a\xFF" "b", "UTF-8");
  EXPECT_EQ(broken.find(char(0xFF)), std::string::npos);
}

// Runs on one thread over a socket pair. The host's bytes are written before the page calls, so a
// single read can bring in both the answer and the INVOKE behind it.
TEST(PageEndpoint, AnInvokeReadTogetherWithTheResultIsServedOnceIdle) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  std::vector<std::string> ran;
  PageEndpoint page(sv[0], [&](const std::string& name, const std::string& text) -> PageEndpoint::Outcome {
    ran.push_back(name + "(" + text + ")");
    return {InvokeStatus::kOk, ""};
  });
  int announced = 0;
  page.on_deferred = [&] { ++announced; };
  // The host's answer and its next top-level INVOKE, in one write.
  Message result, invoke;
  result.kind = Kind::kResult;
  // The answer can be written in advance because the endpoint numbers its calls from 1, so this
  // matches the Call made below.
  result.id = 1;
  result.value = Value::Number(3);
  invoke.kind = Kind::kInvoke;
  invoke.id = 1;
  invoke.name = "OnLoginEvent";
  invoke.text = "1";
  std::string wire;
  Encode(result, &wire);
  Encode(invoke, &wire);
  ASSERT_EQ(write(sv[1], wire.data(), wire.size()), ssize_t(wire.size()));
  Message got;
  ASSERT_TRUE(page.Call(kGetError, {}, &got));
  EXPECT_EQ(got.value.number, 3);
  // The INVOKE must not run inside Call, even though its bytes have already been read there. It
  // waits for RunDeferred, and on_deferred tells the owner that there is something to run.
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(announced, 1);  // nothing on the fd will announce it
  page.RunDeferred();
  EXPECT_EQ(ran, std::vector<std::string>{"OnLoginEvent(1)"});
  close(sv[1]);
}

// Both ends of the channel, for real, on a socket: the host on this thread's
// main context, the page on a thread of its own.
class ChannelTest : public ::testing::Test {
 protected:
  // The handler goes through the member handler_, so a test may assign it after SetUp has built
  // the channel. max_message_ is read here, so a derived fixture has to change it in its
  // constructor; the test body would be too late.
  void SetUp() override {
    host_ = std::make_unique<HostChannel>(
        loop_, session_, [this](int method, const std::vector<Value>& args) { return handler_(method, args); },
        max_message_);
    platform::Status listening = host_->Listen();
    ASSERT_TRUE(listening.ok()) << listening.message();
    init_ = host_->NewPeerInit();
  }
  // Covers tests that return early from a fatal assertion: destroying a std::thread that is still
  // joinable ends the whole process.
  void TearDown() override {
    if (page_thread_.joinable()) page_thread_.join();
  }
  // Runs the page end on its thread: `body` once it said hello with `token`;
  // `run` serves the host's INVOKEs there.
  void StartPage(std::function<void(PageEndpoint&)> body,
                 std::function<PageEndpoint::Outcome(PageEndpoint&, const std::string&, const std::string&)> run,
                 std::string token = "") {
    std::string address = init_.channel_address;
    if (token.empty()) token = init_.token;
    // The thread works on copies of the address, token, limit and both functions, not on the
    // fixture's fields. What those functions captured by reference still belongs to the test.
    const uint32_t max = max_message_;
    page_thread_ = std::thread([=] {
      int fd = platform::ConnectPrivate(address).value_or(-1);
      ASSERT_GE(fd, 0);
      // The INVOKE handler must be given the endpoint, which does not exist yet while its
      // constructor arguments are being made. The pointer is filled in right after construction,
      // before the hello is sent and so before the host has a peer to invoke.
      PageEndpoint* self = nullptr;
      PageEndpoint page(
          fd, [&](const std::string& name, const std::string& text) { return run(*self, name, text); }, max);
      self = &page;
      ASSERT_TRUE(page.SendHello(token));
      body(page);
    });
  }
  // The page thread uses the test's locals: join it before they go.
  void JoinPage() {
    // After a join the thread is no longer joinable, so calling this and then TearDown joins only
    // once.
    if (page_thread_.joinable()) page_thread_.join();
  }
  // Serves the host end while waiting, since the page's calls are handled inside Iterate on this
  // thread. It sleeps 100 microseconds when an iteration found nothing to do.
  void SpinUntil(const std::atomic<bool>& flag) {
    while (!flag)
      if (!loop_.Iterate(false)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Iterates the loop until `done` holds or `seconds` have passed; whether it held.
  bool IterateUntil(const std::function<bool()>& done, int seconds = 20) {
    // The condition is tested before the clock, so one that already holds returns true without an
    // iteration.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      if (!loop_.Iterate(false)) std::this_thread::yield();
    }
    return true;
  }
  // Declared first because session_ is built from it and host_ refers to both. Members are
  // destroyed in reverse order, so the loop outlives its users.
  platform::EventLoop loop_;
  PageSession session_{loop_};
  // Given to both ends, so host and page agree on the largest message.
  uint32_t max_message_ = kMaxMessageBytes;
  std::unique_ptr<HostChannel> host_;
  bridge::StartupData init_;
  std::function<Value(int, const std::vector<Value>&)> handler_;
  std::thread page_thread_;
};

// Traced for argument "x": the handler invokes f, the page's f calls back for "inner" and returns
// "fx:inner", and the handler wraps that as "outer(fx:inner)". The handler is re-entered for the
// inner call while its outer call is still on the stack.
TEST_F(ChannelTest, CallsNestBothWaysAndHandlerErrorsComeBackAsText) {
  // page CALL -> host INVOKE -> page CALL -> host, and back out in order.
  handler_ = [this](int method, const std::vector<Value>& args) -> Value {
    if (method == kGetAppStartArg) return Value::String("inner");
    if (method == kAlert) throw ScriptError("handler failed");
    std::string r;
    // Read before the nested call arrives: the id is that of the page's first call.
    EXPECT_EQ(session_.current_call(), 1u);
    EXPECT_EQ(host_->Invoke("f", args[0].text, &r), InvokeStatus::kOk);
    return Value::String("outer(" + r + ")");
  };
  std::atomic<bool> done{false};
  std::string result, error;
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        ASSERT_TRUE(page.Call(kCallFunction, {Value::String("x")}, &m));
        result = m.value.text;
        // Call returns true whenever an answer came back. A handler's ScriptError is such an
        // answer, with ok false and the error's text in m.text; false from Call means the channel
        // itself failed.
        ASSERT_TRUE(page.Call(kAlert, {Value::String("x")}, &m));
        EXPECT_FALSE(m.ok);
        error = m.text;
        done = true;
      },
      [](PageEndpoint& page, const std::string& name, const std::string& text) -> PageEndpoint::Outcome {
        Message m;
        EXPECT_TRUE(page.Call(kGetAppStartArg, {}, &m));
        return {InvokeStatus::kOk, name + text + ":" + m.value.text};
      });
  SpinUntil(done);
  JoinPage();
  EXPECT_EQ(result, "outer(fx:inner)");
  EXPECT_EQ(error, "handler failed");
}

// Both sides start at top level at the same moment. The host, waiting in Invoke, must serve the
// page's CALL, while the page, waiting in Call, must put the INVOKE off. If both put the other
// off, neither would ever get its answer.
TEST_F(ChannelTest, TopLevelInvokeCrossingATopLevelCallRunsAfterTheCall) {
  std::vector<std::string> order;  // host thread only
  std::atomic<bool> page_ready{false}, done{false};
  std::atomic<int> page_runs{0};
  handler_ = [&](int, const std::vector<Value>&) -> Value {
    order.push_back("call handled");
    return Value::Number(1);
  };
  StartPage(
      [&](PageEndpoint& page) {
        page_ready = true;
        // Let the host's INVOKE arrive first, unread, then cross it with a call.
        pollfd p{page.fd(), POLLIN, 0};
        // Readable here means the INVOKE has reached the page's socket, so the Call below is
        // certain to meet it before its own answer. Without this wait the two might not cross at
        // all.
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        Message m;
        ASSERT_TRUE(page.Call(kGetError, {}, &m));
        EXPECT_EQ(page_runs.load(), 0) << "the crossing INVOKE ran inside the call";
        EXPECT_TRUE(page.has_deferred());
        // Runs the INVOKE and sends its result, which is what lets the host's Invoke return.
        page.RunDeferred();  // the page is idle again
        EXPECT_EQ(page_runs.load(), 1);
        while (!done) page.OnReadable();
      },
      [&](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
        ++page_runs;
        return {InvokeStatus::kOk, "ran"};
      });
  SpinUntil(page_ready);
  if (!host_->WaitForPeer(30000)) {
    // The flag goes up before the join, because the page's serving loop ends only when it sees it.
    done = true;
    JoinPage();
    FAIL() << "no peer";
  }
  std::string r;
  EXPECT_EQ(host_->Invoke("OnLoginEvent", "1", &r), InvokeStatus::kOk);
  order.push_back("invoke returned");
  EXPECT_EQ(r, "ran");
  done = true;
  JoinPage();
  ASSERT_EQ(order.size(), 2u);
  // The call was handled while Invoke was still waiting, so it comes first although the host had
  // sent its INVOKE earlier.
  EXPECT_EQ(order[0], "call handled");
}

// The page sleeps 30 ms inside the INVOKE while a repeating timer falls due again and again. None
// of those ticks may run before Invoke returns, so host code cannot change state underneath a
// running script.
TEST_F(ChannelTest, HostSourcesAreHeldWhileThePageRuns) {
  std::atomic<bool> done{false};
  int ticks_during = -1, ticks = 0;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  StartPage([&](PageEndpoint& page) { while (!done) page.OnReadable(); },
            [](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
              std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the page is busy
              return {InvokeStatus::kOk, ""};
            });
  bool peer = host_->WaitForPeer(30000);
  std::string r;
  // Taken after WaitForPeer, which may let ticks through, and compared before the loop is iterated
  // again.
  int before = ticks;
  if (!peer) {
    done = true;
    JoinPage();
    FAIL() << "no peer";
  }
  host_->Invoke("f", "", &r);
  ticks_during = ticks - before;
  done = true;
  JoinPage();
  EXPECT_EQ(ticks_during, 0);
}

// A run opens with the page's first top-level call and lasts until RUN_ENDED, including the gaps
// in which no call is pending. The page stays in such a gap until `checked` is set, while the host
// iterates for 40 ms and must see no tick.
TEST_F(ChannelTest, HostSourcesAreHeldFromARunsFirstCallUntilTheRunEnds) {
  std::atomic<bool> called{false}, checked{false}, done{false};
  handler_ = [](int, const std::vector<Value>&) { return Value::Number(1); };
  int ticks = 0;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        EXPECT_TRUE(page.Call(kGetLoginServerState, {}, &m));
        called = true;
        while (!checked) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the run goes on
        EXPECT_TRUE(page.Call(kGetLoginServerState, {}, &m));
        page.SendRunEnded();
        while (!done) page.OnReadable();
      },
      [](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
        return {InvokeStatus::kOk, ""};
      });
  SpinUntil(called);
  // Ticks are counted on this thread, inside loop iterations, so a plain int can be read here
  // without a race.
  const int at_first_call = ticks;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  while (std::chrono::steady_clock::now() < until) loop_.Iterate(false);
  EXPECT_TRUE(session_.in_run());
  EXPECT_EQ(ticks, at_first_call) << "a host source ran between two calls of one run";
  // Releases the page to make its second call and then end the run.
  checked = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((session_.in_run() || ticks == at_first_call) && std::chrono::steady_clock::now() < limit)
    loop_.Iterate(false);
  EXPECT_FALSE(session_.in_run());
  EXPECT_GT(ticks, at_first_call) << "held ticks come once the run has ended";
  // Set last, so that the page is still connected when the run ends; a lost peer would end it as
  // well and hide a RUN_ENDED that did nothing.
  done = true;
  JoinPage();
}

// A text whose every byte depends on its offset: a shifted or cut copy differs.
std::string Patterned(size_t n) {
  // The first term repeats every 95 bytes; i / 4099 shifts the pattern by one at each 4,099 bytes,
  // so a copy displaced by a multiple of 95 differs too. Offset 4099 gives (28693 + 1) % 95 = 4,
  // which is '$', where the first term alone would give '#'. All bytes are printable ASCII and
  // hence valid UTF-8.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(' ' + (i * 7 + i / 4099) % 95);
  return s;
}

// The 6 MiB texts travel in both directions while an outer call is still open, so they have to
// cross in many partial reads and writes without upsetting the nesting or the hold.
TEST_F(ChannelTest, ANestedChainCarriesMegabytesBothWaysInOrderUnderOneRunHold) {
  // page CALL 1 -> host INVOKE with 6 MiB -> page CALL 2 with the same text
  // back -> host; then CALL 3 of the same run, then RUN_ENDED.
  const std::string big = Patterned((size_t(6) << 20) + 5);
  std::vector<std::string> log;  // host thread only
  int ticks = 0, ticks_at_first = -1;
  std::chrono::steady_clock::time_point first_call;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  handler_ = [&](int method, const std::vector<Value>& args) -> Value {
    // -1 marks that no call has come yet. The first call records the tick count and the time, and
    // later calls must find the same count.
    if (ticks_at_first < 0) ticks_at_first = ticks, first_call = std::chrono::steady_clock::now();
    EXPECT_EQ(ticks, ticks_at_first) << "a host source ran inside the run";
    EXPECT_TRUE(session_.in_run());
    // Kept from entry, because call 2 is handled inside this handler's Invoke, before the "got"
    // line is logged.
    const std::string id = std::to_string(session_.current_call());
    if (method == kCallFunction) {
      log.push_back("outer " + id + " " + args.at(0).text);
      std::string r;
      EXPECT_EQ(host_->Invoke("echo", big, &r), InvokeStatus::kOk);
      log.push_back("outer " + id + " got " + r);
      return Value::String(r + "|outer");
    }
    if (method == kGetAppStartArg) {
      log.push_back("inner " + id + (args.size() == 1 && args[0].text == big ? " big" : " wrong text"));
      return Value::String("inner");
    }
    log.push_back("plain " + id);
    return Value::Number(7);
  };
  std::atomic<bool> calls_done{false}, checked{false}, finished{false};
  std::string outer_result;
  int plain = 0;
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        EXPECT_TRUE(page.Call(kCallFunction, {Value::String("go")}, &m));
        outer_result = m.value.text;
        EXPECT_TRUE(page.Call(kGetError, {}, &m));
        plain = m.value.number;
        calls_done = true;
        while (!checked) std::this_thread::yield();
        page.SendRunEnded();
        while (!finished) std::this_thread::yield();  // a gone peer would end the run too
      },
      [&](PageEndpoint& page, const std::string& name, const std::string& text) -> PageEndpoint::Outcome {
        const bool same = text == big;
        Message m;
        EXPECT_TRUE(page.Call(kGetAppStartArg, {Value::String(text)}, &m));
        return {InvokeStatus::kOk, name + (same ? " big " : " wrong text ") + m.value.text};
      });
  EXPECT_TRUE(IterateUntil([&] { return bool(calls_done); }));
  // Long enough for a tick to be due, had the hold lapsed between the calls.
  IterateUntil([&] { return std::chrono::steady_clock::now() - first_call > std::chrono::milliseconds(5); });
  // All three calls are answered by now but RUN_ENDED has not been sent, so the hold must still be
  // on.
  EXPECT_TRUE(session_.in_run()) << "the run ended before RUN_ENDED";
  EXPECT_EQ(ticks, ticks_at_first);
  checked = true;
  EXPECT_TRUE(IterateUntil([&] { return !session_.in_run() && ticks > ticks_at_first; }));
  // Still connected, so it was the message that ended the run and not a lost peer.
  EXPECT_TRUE(host_->connected());
  finished = true;
  JoinPage();
  // The inner line sits between the two outer ones because call 2 is served while call 1 waits.
  // "echo big inner" is the invoked name, the page's verdict on the text and the inner call's
  // answer, joined.
  EXPECT_EQ(log, (std::vector<std::string>{"outer 1 go", "inner 2 big", "outer 1 got echo big inner", "plain 3"}));
  EXPECT_EQ(outer_result, "echo big inner|outer");
  EXPECT_EQ(plain, 7);
}

// Sends 300 calls in one run. Calls 0, 50, 100, 150, 200 and 250 carry a little over 1 MiB, each a
// different length, between small ones, so a mixed-up or cut text shows in the counts.
TEST_F(ChannelTest, ManyCallsOfOneRunAreHandledInOrderUnderOneHold) {
  constexpr int kCalls = 300;
  auto text = [](int i) { return i % 50 == 0 ? Patterned((size_t(1) << 20) + size_t(i)) : "small " + std::to_string(i); };
  std::vector<int> seen;  // host thread only
  int ticks = 0, ticks_at_first = -1, wrong_args = 0;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  handler_ = [&](int, const std::vector<Value>& args) -> Value {
    if (ticks_at_first < 0) ticks_at_first = ticks;
    EXPECT_EQ(ticks, ticks_at_first) << "a host source ran between two calls of one run";
    EXPECT_TRUE(session_.in_run());
    const int i = args.at(0).number;
    seen.push_back(i);
    // The size is tested first, so args[1] is not touched when an argument is missing.
    wrong_args += args.size() != 2 || args[1].text != text(i);
    return Value::String("r" + std::to_string(i));
  };
  std::atomic<bool> done{false}, finished{false};
  int wrong_results = 0;
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        for (int i = 0; i < kCalls; ++i)
          wrong_results += !page.Call(kCallFunction, {Value::Number(i), Value::String(text(i))}, &m) ||
                           m.value.text != "r" + std::to_string(i);
        page.SendRunEnded();
        done = true;
        while (!finished) std::this_thread::yield();  // a gone peer would end the run too
      },
      [](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
        return {InvokeStatus::kOk, ""};
      });
  // `done` comes first: until a call has been handled ticks_at_first is -1, and any tick count
  // would pass the last condition.
  EXPECT_TRUE(IterateUntil([&] { return done && !session_.in_run() && ticks > ticks_at_first; }));
  EXPECT_TRUE(host_->connected());
  finished = true;
  JoinPage();
  std::vector<int> want(kCalls);
  for (int i = 0; i < kCalls; ++i) want[i] = i;
  EXPECT_EQ(seen, want);
  EXPECT_EQ(wrong_args, 0);
  EXPECT_EQ(wrong_results, 0);
}

// The test plays the page by hand on a raw socket, all on the host's thread, to choose exactly
// which bytes arrive together. Three stages cover a run in one write, a run in small pieces, and a
// run glued behind an INVOKE_RESULT.
TEST_F(ChannelTest, ARawPeersPipelinedMessagesAreAnsweredInOrderWhateverTheChunks) {
  int ticks = 0;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  std::vector<int> handled;  // host thread only
  handler_ = [&](int, const std::vector<Value>& args) -> Value {
    handled.push_back(args.at(0).number);
    EXPECT_TRUE(session_.in_run());
    // Answers with the text reversed, so that a result can be matched to the call it belongs to.
    return Value::String(std::string(args.at(1).text.rbegin(), args.at(1).text.rend()));
  };
  const int fd = platform::ConnectPrivate(init_.channel_address).value_or(-1);
  ASSERT_GE(fd, 0);
  Decoder answers;
  std::vector<Message> results;
  auto collect = [&] {
    // Takes whatever has arrived without blocking and returns the total so far. The waits below
    // therefore ask for 2 and then 6 results, not for the number in each run.
    char buf[4096];
    for (long n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) answers.Feed(buf, size_t(n));
    Message m;
    while (answers.Next(&m)) results.push_back(m);
    return results.size();
  };
  // Two CALLs and a RUN_ENDED; where each ends.
  auto run = [](uint32_t first, std::string* wire) {
    // Offsets count from the start of `wire`, so they are useful only when it was empty
    // beforehand, as in the chunked stage; the other two stages ignore them.
    std::vector<size_t> ends;
    for (uint32_t id = first; id < first + 2; ++id) {
      Message call;
      call.kind = Kind::kCall;
      call.id = id;
      call.method = kGetLocalIP;
      call.args = {Value::Number(int32_t(id)), Value::String("text " + std::to_string(id))};
      Encode(call, wire);
      ends.push_back(wire->size());
    }
    Message ended;
    ended.kind = Kind::kRunEnded;
    Encode(ended, wire);
    ends.push_back(wire->size());
    return ends;
  };
  auto expect_results = [&](size_t from, uint32_t first) {
    ASSERT_EQ(results.size(), from + 2);
    for (uint32_t k = 0; k < 2; ++k) {
      const Message& r = results[from + k];
      EXPECT_EQ(r.kind, Kind::kResult);
      EXPECT_EQ(r.id, first + k);
      const std::string sent = "text " + std::to_string(first + k);
      EXPECT_EQ(r.value.text, std::string(sent.rbegin(), sent.rend()));
    }
  };

  // The hello and a whole run in one write.
  Message hello;
  hello.kind = Kind::kHello;
  hello.text = init_.token;
  std::string wire;
  Encode(hello, &wire);
  run(1, &wire);
  ASSERT_EQ(send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  // Hello, two CALLs and RUN_ENDED may all come in with one read, and the host must work through
  // the lot without waiting for more bytes.
  EXPECT_TRUE(IterateUntil([&] { return collect() >= 2 && !session_.in_run(); }));
  expect_results(0, 1);

  // The next run in odd chunks: each answer as soon as its call is whole,
  // the host's sources held from the first call until RUN_ENDED.
  wire.clear();
  const std::vector<size_t> ends = run(3, &wire);
  // Uneven sizes that add up to 18 a cycle, so the cuts wander over the frames and do not line up
  // with their fields.
  const size_t chunks[] = {1, 3, 2, 7, 5};
  int ticks_held = -1;
  for (size_t at = 0, k = 0; at < wire.size(); ++k) {
    const size_t n = std::min(chunks[k % 5], wire.size() - at);
    ASSERT_EQ(send(fd, wire.data() + at, n, MSG_NOSIGNAL), ssize_t(n));
    at += n;
    // A few iterations for each piece let the host read it, and answer if a call is now whole,
    // before the checks below.
    for (int i = 0; i < 3; ++i) loop_.Iterate(false);
    collect();
    SCOPED_TRACE("after " + std::to_string(at) + " bytes");
    // Two results remain from the first run, and one more is due for each call whose last byte has
    // been sent: 2, then 3, then 4.
    ASSERT_EQ(results.size(), 2 + size_t(at >= ends[0]) + size_t(at >= ends[1]));
    // Part of a CALL must not open a run. The hold starts with the byte that completes the first
    // call and ends with the last byte of RUN_ENDED.
    if (at < ends[0]) {
      EXPECT_FALSE(session_.in_run());
    } else if (at < ends[2]) {
      if (ticks_held < 0) ticks_held = ticks;
      EXPECT_TRUE(session_.in_run());
      EXPECT_EQ(ticks, ticks_held);
    } else {
      EXPECT_FALSE(session_.in_run());
    }
  }
  expect_results(2, 3);
  EXPECT_TRUE(IterateUntil([&] { return ticks > ticks_held; })) << "held ticks come once the run has ended";

  // An INVOKE_RESULT with the next run behind it, in one write: the calls
  // that came with the result, announced by no readiness, are still served.
  std::thread answer([&] {
    // A decoder of its own, since this thread reads the socket while the main one waits in Invoke.
    // The main thread calls collect again only after the join, so the two do not read the socket
    // at once.
    Decoder in;
    Message invoke;
    pollfd p{fd, POLLIN, 0};
    // Ends when the INVOKE is whole, when the stream is broken, or after 20 seconds without data.
    while (!in.Next(&invoke) && in.error().empty() && poll(&p, 1, 20000) == 1) {
      char buf[4096];
      const long n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      in.Feed(buf, size_t(n));
    }
    Message result;
    result.kind = Kind::kInvokeResult;
    // The host matches the result to its waiting INVOKE by this id, so it is copied and not
    // assumed.
    result.id = invoke.id;
    result.text = "answered " + invoke.name;
    std::string out;
    Encode(result, &out);
    run(5, &out);
    EXPECT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
  });
  std::string r;
  const InvokeStatus status = host_->Invoke("f", "x", &r);
  answer.join();
  EXPECT_EQ(status, InvokeStatus::kOk);
  EXPECT_EQ(r, "answered f");
  // The calls were read along with the INVOKE_RESULT, so the socket may never turn readable for
  // them; iterating the loop must serve them all the same.
  EXPECT_TRUE(IterateUntil([&] { return collect() >= 6 && !session_.in_run(); }));
  expect_results(4, 5);
  EXPECT_EQ(handled, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(host_->connected());
  close(fd);
}

// A call made while serving an INVOKE is covered by the host's own wait and must not open a run.
// The page sends no RUN_ENDED for it, so a run opened here would hold the host's timers for good.
TEST_F(ChannelTest, ACallMadeInsideAnInvokeHoldsNothingOnceTheInvokeHasReturned) {
  int ticks = 0;
  platform::Timer timer(loop_, [&] { ++ticks; });
  timer.StartRepeating(1);
  bool run_in_call = true;
  int ticks_in_call = -1;
  handler_ = [&](int, const std::vector<Value>&) -> Value {
    run_in_call = session_.in_run();
    ticks_in_call = ticks;
    return Value::Number(5);
  };
  std::atomic<bool> done{false}, serving{false};
  StartPage([&](PageEndpoint& page) { while (!done) page.OnReadable(); },
            [&](PageEndpoint& page, const std::string& name, const std::string&) -> PageEndpoint::Outcome {
              Message m;
              const bool answered = page.Call(kGetLoginServerState, {}, &m);
              serving = page.serving();  // so the page sends no RUN_ENDED for it
              return {InvokeStatus::kOk, name + (answered ? std::to_string(m.value.number) : "-")};
            });
  if (!host_->WaitForPeer(30000)) {
    done = true;
    JoinPage();
    FAIL() << "no peer";
  }
  const int before = ticks;
  std::string r;
  const InvokeStatus status = host_->Invoke("f", "", &r);
  // Read before the loop is iterated, so it shows the state Invoke itself left behind.
  const bool run_after = session_.in_run();
  const bool ticked = IterateUntil([&] { return ticks > before; }, 5);
  done = true;
  JoinPage();
  EXPECT_EQ(status, InvokeStatus::kOk);
  EXPECT_EQ(r, "f5");
  EXPECT_TRUE(serving);
  EXPECT_EQ(ticks_in_call, before) << "the invoke's own wait holds the host";
  EXPECT_FALSE(run_in_call) << "a call inside an invoke started a run of its own";
  EXPECT_FALSE(run_after);
  EXPECT_TRUE(ticked) << "host sources stayed held after the invoke returned";
}

// A connection that never says hello, made without waiting; -1 when the
// listen queue is full.
int Stranger(const std::string& address) {
  // The leading '@' is replaced by a zero byte, which on Linux marks an abstract socket name. Such
  // a name is delimited by the length passed to connect, so the length must cover exactly the
  // address; counting the zero padding too would name a different socket.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, address.data(), address.size());
  sa.sun_path[0] = '\0';  // '@': an abstract name
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), socklen_t(offsetof(sockaddr_un, sun_path) + address.size())) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The host closed its end.
bool ClosedByHost(int fd) {
  // A closed peer shows up as readable with recv giving 0. The zero timeout makes this a plain
  // check without waiting. If data were pending, one byte would be consumed and the answer would
  // be false.
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// The count includes ".", ".." and the descriptor opendir itself uses. That surplus is the same
// each time, so only differences between two counts mean anything.
size_t OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// Checks a cap on connections that have not said hello, a time limit on them, and that a real page
// is still admitted while some are waiting.
TEST_F(ChannelTest, StrangersWaitAFewAtATimeAndNotLongAndThePageStillGetsIn) {
  // Iterates until the loop has nothing more to do.
  auto settle = [&] {
    // Stops after 20 idle iterations in a row; any dispatched work starts the count again.
    for (int idle = 0; idle < 20;) idle = loop_.Iterate(false) ? 0 : idle + 1;
  };
  const size_t before = OpenDescriptors();
  std::vector<int> strangers;
  for (int i = 0; i < 30; ++i) {
    const int fd = Stranger(init_.channel_address);
    if (fd >= 0) strangers.push_back(fd);
    settle();
  }
  // Each connection that succeeded adds one descriptor at this end, and a second one only if the
  // host accepted it. Taking away this end's share leaves the host's.
  const size_t accepted = OpenDescriptors() - before - strangers.size();
  EXPECT_LE(accepted, HostChannel::kMaxStrangers);
  ASSERT_GE(strangers.size(), HostChannel::kMaxStrangers);

  // The first of them are let go after a while.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ClosedByHost(strangers[0]) && std::chrono::steady_clock::now() < limit) loop_.Iterate(false);
  EXPECT_TRUE(ClosedByHost(strangers[0]));

  // With others still waiting, the page gets in behind them.
  for (size_t i = 0; i < strangers.size(); ++i)
    if (i < 4 || i >= 8) close(strangers[i]);
  // Strangers 4 to 7 are still open and silent at this point, so the page has to get in past them.
  handler_ = [](int, const std::vector<Value>&) { return Value::Number(1); };
  std::atomic<bool> done{false};
  StartPage([&](PageEndpoint& page) { while (!done) page.OnReadable(); },
            [](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
              return {InvokeStatus::kOk, "here"};
            });
  const bool peer = host_->WaitForPeer(30000);
  std::string r;
  // Without a peer Invoke is skipped and the status is set to a failing value, so the thread is
  // still joined and the checks below report it.
  const InvokeStatus status = peer ? host_->Invoke("f", "", &r) : InvokeStatus::kNoDocument;
  done = true;
  JoinPage();
  EXPECT_TRUE(peer);
  EXPECT_EQ(status, InvokeStatus::kOk);
  EXPECT_EQ(r, "here");
  for (size_t i = 4; i < 8 && i < strangers.size(); ++i) close(strangers[i]);
}

// `silent` connected earlier and would run out of time first. If `talker` is closed while `silent`
// is still open, the cause must be what it sent.
TEST_F(ChannelTest, AStrangerThatSendsMoreThanAHelloIsClosedAtOnce) {
  const int silent = Stranger(init_.channel_address);  // made first, so it would expire first
  const int talker = Stranger(init_.channel_address);
  ASSERT_GE(silent, 0);
  ASSERT_GE(talker, 0);
  // Lengths are little-endian, so these bytes read 0x40000000. The explicit 4 is needed because
  // the text begins with a zero byte, where a plain C string would end.
  std::string junk("\x00\x00\x00\x40", 4);  // a length field of 1 GiB
  // Far more than a hello, yet a tiny part of the length announced, so the frame never completes
  // and the host has to act on a partial one.
  junk += std::string(60000, 'j');
  ASSERT_EQ(send(talker, junk.data(), junk.size(), MSG_NOSIGNAL), ssize_t(junk.size()));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ClosedByHost(talker) && std::chrono::steady_clock::now() < limit) loop_.Iterate(false);
  EXPECT_TRUE(ClosedByHost(talker));
  EXPECT_FALSE(ClosedByHost(silent)) << "closed by its time limit, not for what it sent";
  close(silent);
  close(talker);
}

// The listening socket stays readable while accept fails for lack of descriptors, so a loop that
// simply retried would be woken at each iteration. Of 20 iterations fewer than 5 may dispatch
// anything.
TEST_F(ChannelTest, OutOfDescriptorsTheHostPausesInsteadOfSpinning) {
  const int waiting = Stranger(init_.channel_address);
  ASSERT_GE(waiting, 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  // Only the soft limit is lowered, which a process may raise again up to its hard limit.
  tight.rlim_cur = OpenDescriptors() + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  // Opens files until none can be had, so the host's accept has no descriptor left.
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  int dispatched = 0;
  for (int i = 0; i < 20; ++i) dispatched += loop_.Iterate(false) ? 1 : 0;
  // Freed before the checks because OpenDescriptors needs a descriptor of its own to list the
  // folder.
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_LT(dispatched, 5) << "the loop went round the failing accept";

  // Once descriptors are there again, the waiting connection is taken.
  const size_t before = OpenDescriptors();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenDescriptors() == before && std::chrono::steady_clock::now() < limit) loop_.Iterate(false);
  // Exactly one more: the host's end of `waiting`, whose own end was already in the first count.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  close(waiting);
}

// Both ends with a small largest message, so that texts too large for it are
// cheap to make.
class SmallChannelTest : public ChannelTest {
 protected:
  // The constructor runs before SetUp hands the limit to the host, and StartPage gives the same
  // value to the page.
  SmallChannelTest() { max_message_ = 4096; }
};

// A 5,000-byte text exceeds the 4,096-byte limit in each of four places: a CALL's argument, a
// RESULT, an INVOKE's text and an INVOKE_RESULT. Each must fail as an error for that one exchange,
// and a small message afterwards must still go through.
TEST_F(SmallChannelTest, WhatDoesNotFitFailsAloneAndTheChannelStaysUp) {
  const std::string big(5000, 'b');
  std::vector<std::string> handled;  // host thread only
  handler_ = [&](int, const std::vector<Value>& args) -> Value {
    handled.push_back(args[0].text.substr(0, 10));
    return Value::String(args[0].text == "big result" ? big : "fine");
  };
  std::atomic<bool> done{false};
  std::vector<std::string> page_saw;  // page thread until joined
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        for (const std::string& arg : {big, std::string("big result"), std::string("small")}) {
          // Call returns true even for the text that was too large: the failure is reported in the
          // message, as a handler's error would be, because the channel is still good.
          ASSERT_TRUE(page.Call(kCallFunction, {Value::String(arg)}, &m));
          page_saw.push_back(m.ok ? m.value.text : "error: " + m.text);
        }
        while (!done) page.OnReadable();
      },
      [&](PageEndpoint&, const std::string& name, const std::string&) -> PageEndpoint::Outcome {
        return {InvokeStatus::kOk, name == "big" ? big : "ok"};
      });
  ASSERT_TRUE(host_->WaitForPeer(30000));
  while (handled.size() < 2) loop_.Iterate(true);
  std::string r;
  // A text too large to send is reported like a failing script, with the reason in r, and not as a
  // missing page.
  EXPECT_EQ(host_->Invoke("f", big, &r), InvokeStatus::kScriptError);
  EXPECT_NE(r.find("too large"), std::string::npos) << r;
  EXPECT_EQ(host_->Invoke("big", "", &r), InvokeStatus::kScriptError);
  EXPECT_NE(r.find("too large"), std::string::npos) << r;
  EXPECT_EQ(host_->Invoke("small", "", &r), InvokeStatus::kOk);
  EXPECT_EQ(r, "ok");
  EXPECT_TRUE(host_->connected());
  done = true;
  JoinPage();
  EXPECT_EQ(handled, (std::vector<std::string>{"big result", "small"}));  // the big call never left the page
  ASSERT_EQ(page_saw.size(), 3u);
  EXPECT_NE(page_saw[0].find("too large"), std::string::npos) << page_saw[0];
  EXPECT_NE(page_saw[1].find("too large"), std::string::npos) << page_saw[1];
  EXPECT_EQ(page_saw[2], "fine");
}

// SendHello succeeds with a wrong token, since it only sends; the refusal shows when the page's
// next Call fails. No call may reach the handler before the token has been accepted.
TEST_F(ChannelTest, APeerWithoutTheTokenIsRefused) {
  std::atomic<bool> done{false};
  // Starts true, so the check below holds only if Call really returned false.
  bool call_ok = true;
  handler_ = [](int, const std::vector<Value>&) -> Value {
    ADD_FAILURE() << "a stranger's call was handled";
    return Value::Null();
  };
  StartPage(
      [&](PageEndpoint& page) {
        Message m;
        call_ok = page.Call(kExit, {}, &m);
        done = true;
      },
      [](PageEndpoint&, const std::string&, const std::string&) -> PageEndpoint::Outcome {
        return {InvokeStatus::kOk, ""};
      },
      "not-the-token");
  SpinUntil(done);
  JoinPage();
  EXPECT_FALSE(call_ok);
  EXPECT_FALSE(host_->connected());
  std::string r;
  // To Invoke, a refused connection is the same as no page at all.
  EXPECT_EQ(host_->Invoke("f", "", &r), InvokeStatus::kNoDocument);
}

}  // namespace
}  // namespace bridge
