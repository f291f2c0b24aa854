/*
 * Drives TcpClient over a simulated socket and checks what its owner hears, in what order, and
 * which state it sees at that moment. The fixture hands the client a SimSocket, keeps a plain
 * pointer to it in `sock`, and fills the hooks with recorders that append to `events` and
 * `states`. A test plays the network by queuing bytes with PeerSend or an end with PeerClose, then
 * calls Fire with a notification bit; the client reads and calls its hooks inside that Fire.
 * Setting `on_event` lets a test call back into the client from within a hook. The fixture's
 * client has no event loop, so one read notification delivers what it reads at once; the last test
 * adds a loop and turns it by hand.
 */
#include "net/tcp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/login_message.h"
#include "platform/event_loop.h"
#include "platform/os/last_error.h"
#include "tests/support/sim_socket.h"

namespace net {
namespace {

using State = LoginServerState;

using platform::SimSocket;
using namespace std::string_literals;
// One bit for each socket notification, so an expected selection reads as a set: R | W | X is what
// a tick selects on a connected socket, and C joins them while an attempt is pending.
constexpr unsigned R = platform::kSocketRead, W = platform::kSocketWrite,
                   C = platform::kSocketConnect, X = platform::kSocketClose;

// Puts the body's length in front of it, using as many of the four bytes as EncodeLength reports.
// An 8-byte body gets the single byte 08, as the expected bytes in SelectionsFollowTheState show.
std::string Frame(const std::string& body) {
  std::string out;
  uint8_t field[4];
  const uint32_t n = EncodeLength(uint32_t(body.size()), field, 4);
  out.append(reinterpret_cast<char*>(field), n);
  return out + body;
}
// A text is its length in four bytes, lowest first, then its characters: "abc" becomes 03 00 00 00
// 61 62 63. The braces build the prefix from a list of characters, so its zero bytes are kept.
std::string Text(const std::string& text) {
  const uint32_t t = uint32_t(text.size());
  return std::string{char(t), char(t >> 8), char(t >> 16), char(t >> 24)} + text;
}
// The profile frame has no type byte, unlike the later messages. A test that sends a Message first
// would have it read as a profile.
std::string Profile(const std::string& text) { return Frame(Text(text)); }
std::string Message(uint8_t type, const std::string& text) { return Frame(char(type) + Text(text)); }

// The client on a simulated socket, with hooks that play the main window:
// events are recorded together with the state they saw, messages are read
// the way the window reads them.
class TcpClientTest : public ::testing::Test {
 protected:
  // The factory runs while the client is being constructed, which is why the tests can set up
  // `sock` before their first connect. The client owns the socket; `sock` merely points at it.
  TcpClientTest()
      : client([this](platform::AsyncSocket::Handler* h) {
          auto s = std::make_unique<SimSocket>(h);
          sock = s.get();
          return s;
        }) {
    TcpClient::Hooks hooks;
    // The event and the state are stored before `on_event` runs, so whatever a handler sets off is
    // recorded behind the event that caused it.
    auto record = [this](const std::string& event) {
      events.push_back(event);
      states.push_back(client.state());
      if (on_event) on_event(event);
    };
    hooks.on_event = [record](LoginEvent e) { record(std::to_string(int(e))); };
    hooks.on_profile = [record](std::string_view text) { record("P:" + std::string(text)); };
    hooks.on_message = [record](uint8_t type, std::string_view text) {
      record("M:" + std::to_string(type) + "," + std::string(text));
    };
    hooks.blocking_connected = [record] { record("1 inside the call"); };
    hooks.start_timer = [this] { timer = true; };
    hooks.stop_timer = [this] { timer = false; };
    client.SetHooks(hooks);
  }

  // A connection that is up, with the events so far forgotten.
  void Up() {
    // False is the normal answer of a non-blocking connect; the connection comes up with the
    // connect notification fired next. A failed ASSERT here leaves Up() but not the test that
    // called it.
    ASSERT_FALSE(client.ConnectLoginServer("127.0.0.1", 7000, false));
    ASSERT_TRUE(sock->Fire(C, 0));
    ASSERT_EQ(client.state(), State::kConnected);
    events.clear();
    states.clear();
  }
  std::vector<std::string> Events(std::initializer_list<const char*> e) {
    return std::vector<std::string>(e.begin(), e.end());
  }

  // Must stay declared ahead of `client`: members are initialised in this order, and the factory
  // sets `sock` during the client's construction. Declared later, its nullptr initialiser would
  // wipe that pointer.
  SimSocket* sock = nullptr;
  TcpClient client;
  std::vector<std::string> events;
  std::vector<State> states;  // the state each event saw
  std::function<void(const std::string&)> on_event;
  bool timer = false;
};

TEST_F(TcpClientTest, PendingConnectReportsTheOutcomeLater) {
  EXPECT_FALSE(client.ConnectLoginServer("login.example", 0x10000 + 7000, false));
  EXPECT_EQ(client.state(), State::kConnecting);
  EXPECT_EQ(sock->host, "login.example");
  EXPECT_EQ(sock->port, 0x10000 + 7000);  // the socket keeps the low 16 bits
  EXPECT_EQ(sock->limit_ms, 10000);
  // Both selections count, in this order: the first lacks W, the second has it.
  EXPECT_EQ(sock->selections, (std::vector<unsigned>{R | C | X, R | W | C | X}));
  EXPECT_TRUE(timer);
  EXPECT_EQ(sock->connects, 1);
  EXPECT_TRUE(events.empty());

  ASSERT_TRUE(sock->Fire(C, 0));
  EXPECT_EQ(events, Events({"1"}));
  EXPECT_EQ(states, (std::vector<State>{State::kConnected}));
}

TEST_F(TcpClientTest, FailedAttemptsEndClosedWithEvent4) {
  // The rows share one client, so from the second row on the attempt starts from Closed. A
  // fire_error of 0 means the failure has to come out of the ConnectLoginServer call itself, with
  // no notification fired.
  const struct {
    const char* name;
    SimSocket::ConnectOutcome outcome;
    bool blocking;
    int fire_error;  // connect notification, for a pending attempt
  } rows[] = {
      {"connect notification with an error", SimSocket::ConnectOutcome::kPending, false, ECONNREFUSED},
      {"the attempt ran out of time", SimSocket::ConnectOutcome::kPending, false, ETIMEDOUT},
      {"connect fails at once", SimSocket::ConnectOutcome::kFailed, false, 0},
      {"blocking connect fails", SimSocket::ConnectOutcome::kFailed, true, 0},
      {"blocking connect runs out of time", SimSocket::ConnectOutcome::kPending, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    events.clear();
    states.clear();
    timer = false;
    sock->connect_outcome = row.outcome;
    // Set for the pending rows as well, where it must not show up as the last error.
    sock->connect_error = EHOSTUNREACH;
    EXPECT_FALSE(client.ConnectLoginServer("h", 1, row.blocking));
    if (row.fire_error) {
      EXPECT_TRUE(sock->Fire(C, row.fire_error));
    }
    EXPECT_EQ(events, Events({"4"}));
    EXPECT_EQ(states, (std::vector<State>{State::kClosed}));
    EXPECT_EQ(client.state(), State::kClosed);
    EXPECT_FALSE(sock->IsOpen());
    // The two pending non-blocking attempts started the timer, and their failure does not stop it;
    // in the other three rows it must not have been started.
    EXPECT_EQ(timer, row.fire_error != 0);  // no timer after an immediate failure
    // A fired error is passed through, a refused connect gives the socket's EHOSTUNREACH, and the
    // blocking attempt left pending gives ETIMEDOUT.
    const int expected_error = row.fire_error ? row.fire_error
                               : row.outcome == SimSocket::ConnectOutcome::kFailed ? EHOSTUNREACH
                                                                                    : ETIMEDOUT;
    EXPECT_EQ(platform::GetLastError(), expected_error);
  }
  EXPECT_EQ(sock->creates, 5);  // a fresh socket for every attempt
}

// Fails the two steps before connecting in turn: making the socket, then switching it to blocking.
// In the second case a socket already exists and has to be closed again. The caller learns of
// either from the return value and the last error alone, since the state stays Idle and no event
// is sent.
TEST_F(TcpClientTest, SocketThatCannotBeSetUpChangesNothing) {
  sock->create_error = EMFILE;
  EXPECT_FALSE(client.ConnectLoginServer("h", 1, false));
  EXPECT_EQ(platform::GetLastError(), EMFILE);
  sock->create_error = 0;
  sock->blocking_error = EINVAL;
  EXPECT_FALSE(client.ConnectLoginServer("h", 1, true));
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  EXPECT_FALSE(sock->IsOpen());
  EXPECT_EQ(client.state(), State::kIdle);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(timer);
  EXPECT_EQ(sock->connects, 0);
}

TEST_F(TcpClientTest, BlockingConnectReportsInsideTheCall) {
  sock->connect_outcome = SimSocket::ConnectOutcome::kConnected;
  EXPECT_TRUE(client.ConnectLoginServer("h", 1, true));
  EXPECT_EQ(events, Events({"1 inside the call"}));
  EXPECT_EQ(states, (std::vector<State>{State::kConnected}));
  EXPECT_FALSE(sock->blocking);  // back to non-blocking for the notifications
  EXPECT_EQ(sock->selected(), R | W | X);
  EXPECT_TRUE(timer);
  // C is absent from the selection above, so a late connect notification must reach nobody.
  EXPECT_FALSE(sock->Fire(C, 0));  // no second "1"
  EXPECT_EQ(events.size(), 1u);
}

// While an attempt is pending or up, the result follows the `blocking` argument and not the state:
// a blocking call returns true even though the first attempt has not connected yet. The second
// host must not replace the first.
TEST_F(TcpClientTest, ConnectWhileConnectingOrConnectedChangesNothing) {
  ASSERT_FALSE(client.ConnectLoginServer("h", 1, false));
  EXPECT_TRUE(client.ConnectLoginServer("other", 2, true));
  EXPECT_FALSE(client.ConnectLoginServer("other", 2, false));
  EXPECT_EQ(sock->host, "h");
  ASSERT_TRUE(sock->Fire(C, 0));
  EXPECT_TRUE(client.ConnectLoginServer("other", 2, true));
  EXPECT_FALSE(client.ConnectLoginServer("other", 2, false));
  EXPECT_EQ(client.state(), State::kConnected);
  EXPECT_EQ(sock->creates, 1);
  EXPECT_EQ(sock->connects, 1);
  EXPECT_EQ(events, Events({"1"}));
}

// An error in the close notification is reported as "4", while the same ECONNRESET met during a
// read ends as "2", like an orderly close or an unreadable stream.
TEST_F(TcpClientTest, EndsOfAConnection) {
  const struct {
    const char* name;
    std::function<void(SimSocket&)> end;
    const char* event;
  } rows[] = {
      {"close notification with an error", [](SimSocket& s) { s.Fire(X, ECONNRESET); }, "4"},
      {"orderly close notification", [](SimSocket& s) { s.Fire(X, 0); }, "2"},
      {"read end", [](SimSocket& s) { s.PeerClose(); s.Fire(R); }, "2"},
      {"read failure", [](SimSocket& s) { s.PeerClose(ECONNRESET); s.Fire(R); }, "2"},
      {"stream failure", [](SimSocket& s) { s.PeerSend("\x80\x80\x80\x80"); s.Fire(R); }, "2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    client.DisconnectLoginServer();
    Up();
    row.end(*sock);
    EXPECT_EQ(events, Events({row.event}));
    EXPECT_EQ(states, (std::vector<State>{State::kClosed}));
    EXPECT_EQ(client.state(), State::kClosed);
    EXPECT_FALSE(sock->IsOpen());
  }
}

// Disconnecting yields Idle only from an open connection. A pending attempt loses its timer but
// still reports "1", and a closed client keeps Closed.
TEST_F(TcpClientTest, DisconnectInEachState) {
  client.DisconnectLoginServer();  // Idle: nothing
  EXPECT_EQ(client.state(), State::kIdle);

  Up();
  client.DisconnectLoginServer();
  EXPECT_EQ(client.state(), State::kIdle);
  EXPECT_FALSE(sock->IsOpen());
  EXPECT_FALSE(timer);
  EXPECT_TRUE(events.empty());

  // Connecting: the attempt goes on and is still reported.
  ASSERT_FALSE(client.ConnectLoginServer("h", 1, false));
  client.DisconnectLoginServer();
  EXPECT_EQ(client.state(), State::kConnecting);
  EXPECT_FALSE(timer);
  EXPECT_TRUE(sock->Fire(C, 0));
  EXPECT_EQ(events, Events({"1"}));

  // Closed: stays Closed.
  sock->Fire(X, 0);
  client.DisconnectLoginServer();
  EXPECT_EQ(client.state(), State::kClosed);
}

TEST_F(TcpClientTest, SelectionsFollowTheState) {
  client.OnTimer();  // Idle
  ASSERT_FALSE(client.ConnectLoginServer("h", 1, false));
  sock->selections.clear();
  client.OnTimer();
  EXPECT_EQ(sock->selected(), R | W | C | X);
  ASSERT_TRUE(sock->Fire(C, 0));
  client.OnTimer();
  EXPECT_EQ(sock->selected(), R | W | X);
  ASSERT_TRUE(client.RequestLoginMsg(1, "abc"));
  // The leading 08 counts the type byte, four length bytes and three characters. The literal is
  // split before "abc" because a hex escape would swallow those letters as further digits, and the
  // s suffix keeps the zero bytes.
  EXPECT_EQ(sock->sent, "\x08\x01\x03\x00\x00\x00" "abc"s);  // at once, not on a later notification
  EXPECT_EQ(sock->selected(), W);
  ASSERT_TRUE(sock->Fire(W));
  // After a send W alone is selected, and a write notification that finds nothing left to send
  // turns that into R alone. A tick on a connected client selects R | W | X, as checked above.
  EXPECT_EQ(sock->selected(), R);
  EXPECT_EQ(sock->sent, "\x08\x01\x03\x00\x00\x00" "abc"s);
  EXPECT_EQ(client.queued_send_bytes(), 0);

  sock->PeerClose();
  ASSERT_TRUE(sock->Fire(R));
  // Compares the number of selections, not the last mask, so that a tick repeating the same mask
  // on a closed socket would be noticed.
  const size_t selections = sock->selections.size();
  client.OnTimer();  // Closed
  EXPECT_EQ(sock->selections.size(), selections);
}

TEST_F(TcpClientTest, EventHandlersSeeTheNewStateAndMayConnectAgain) {
  sock->connect_outcome = SimSocket::ConnectOutcome::kFailed;
  int reconnects = 0;
  on_event = [&](const std::string& e) {
    EXPECT_EQ(client.GetLoginServerState(), 3);
    // Connects again for the first failure only. The new attempt is left pending, so it adds no
    // event, and the outer call must return without overwriting the Connecting state made inside
    // it.
    if (e == "4" && reconnects++ == 0) {
      sock->connect_outcome = SimSocket::ConnectOutcome::kPending;
      EXPECT_FALSE(client.ConnectLoginServer("h", 1, false));
    }
  };
  EXPECT_FALSE(client.ConnectLoginServer("unknown.invalid", 1, false));
  on_event = nullptr;
  EXPECT_EQ(events, Events({"4"}));
  EXPECT_EQ(client.state(), State::kConnecting);  // the attempt made inside the event
  EXPECT_TRUE(sock->IsOpen());
  EXPECT_EQ(sock->connects, 2);
}

TEST_F(TcpClientTest, OneReadNotificationDrainsTheSocketInOrder) {
  Up();
  // Reads of three bytes cut through length fields and texts, so messages have to be pieced
  // together over several reads within one notification.
  sock->receive_chunk = 3;
  // Type 200 lies above 127: carried through a signed char it would come out as -56.
  sock->PeerSend(Profile("hello") + Message(7, "ok") + Message(200, "x"));
  ASSERT_TRUE(sock->Fire(R));
  EXPECT_EQ(events, Events({"P:hello", "M:7,ok", "M:200,x"}));
  EXPECT_EQ(sock->unread(), 0u);
  EXPECT_EQ(client.state(), State::kConnected);

  // After a new attempt the first message is the profile again.
  client.DisconnectLoginServer();
  Up();
  sock->PeerSend(Profile("again"));
  sock->Fire(R);
  EXPECT_EQ(events, Events({"P:again"}));
}

TEST_F(TcpClientTest, ReceiveBufferGrowsToTheLimitThenTheConnectionEnds) {
  Up();
  // 300000 bytes exceed the initial 0x20000 (131072) but fit the limit of 0x80000 (524288), which
  // is the capacity expected below. The 600000 sent later exceed the limit itself, so the
  // connection ends instead of waiting for the rest.
  sock->PeerSend(Profile(std::string(300000, 'p')));
  ASSERT_TRUE(sock->Fire(R));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].size(), 2 + 300000u);
  EXPECT_EQ(client.receive_capacity(), 524288);

  events.clear();
  sock->PeerSend(Message(1, std::string(600000, 'm')));  // can never complete
  sock->Fire(R);
  EXPECT_EQ(events, Events({"2"}));
  EXPECT_EQ(client.receive_capacity(), 524288);
  EXPECT_EQ(client.state(), State::kClosed);
}

TEST_F(TcpClientTest, ReadNotificationInsideADeliveryLeavesTheReadingToTheRunningLoop) {
  Up();
  // More than the receive buffer can ever hold arrives while the profile is
  // being delivered, and a modal box inside that delivery turns the loop.
  std::string flood;
  // Each body has 1005 bytes plus the digits of its number, so the flood passes 705000 bytes,
  // against a receive limit of 524288. It can only get through if the running loop delivers as it
  // reads.
  for (int i = 1; i <= 700; ++i) flood += Message(1, std::to_string(i) + std::string(1000, 'f'));
  bool inside = false;
  on_event = [&](const std::string& e) {
    if (e != "P:hello" || inside) return;
    inside = true;
    sock->PeerSend(flood);
    sock->Fire(R);
    // The one event is the profile, recorded before this handler ran. The nested notification must
    // return without delivering, or messages would overtake the delivery in progress.
    EXPECT_EQ(events.size(), 1u) << "delivered inside the delivery";
  };
  sock->PeerSend(Profile("hello"));
  ASSERT_TRUE(sock->Fire(R));
  ASSERT_TRUE(inside);
  ASSERT_EQ(events.size(), 701u) << events.back();
  // Index 0 holds the profile, so message i sits at index i.
  for (int i = 1; i <= 700; ++i) ASSERT_EQ(events[i], "M:1," + std::to_string(i) + std::string(1000, 'f'));
  EXPECT_EQ(sock->unread(), 0u);
  EXPECT_EQ(client.state(), State::kConnected);
}

TEST_F(TcpClientTest, SendLoopKeepsWhatTheSocketDidNotTake) {
  EXPECT_FALSE(client.RequestLoginMsg(1, "early"));  // Idle
  ASSERT_FALSE(client.ConnectLoginServer("h", 1, false));
  EXPECT_FALSE(client.RequestLoginMsg(1, "early"));  // Connecting
  ASSERT_TRUE(sock->Fire(C, 0));
  EXPECT_EQ(client.queued_send_bytes(), 0);

  sock->send_room = 4;
  ASSERT_TRUE(client.RequestLoginMsg(1, "abc"));
  ASSERT_TRUE(client.RequestLoginMsg(2, "de"));
  ASSERT_TRUE(sock->Fire(W));
  EXPECT_EQ(sock->sent.size(), 4u);
  // The frames are 9 and 8 bytes long, counting their one-byte length; the socket took 4 of these
  // 17, so 13 stay queued.
  EXPECT_EQ(client.queued_send_bytes(), 9 + 8 - 4);
  sock->send_room = 1000;
  // The tick selects W again, so the write notification below is heard and the rest goes out where
  // the first 4 bytes stopped.
  client.OnTimer();
  ASSERT_TRUE(sock->Fire(W));
  EXPECT_EQ(sock->sent, "\x08\x01\x03\x00\x00\x00" "abc" "\x07\x02\x02\x00\x00\x00" "de"s);
  EXPECT_EQ(client.queued_send_bytes(), 0);
}

TEST_F(TcpClientTest, MessageTooLargeForTheSendBufferEndsTheConnection) {
  Up();
  // True although nothing could be sent: 600000 bytes do not fit a frame under the 524288 limit,
  // and the caller learns of it through event "2" instead.
  EXPECT_TRUE(client.RequestLoginMsg(1, std::string(600000, 'a').c_str()));
  EXPECT_EQ(events, Events({"2"}));
  EXPECT_EQ(client.state(), State::kClosed);
  EXPECT_EQ(client.queued_send_bytes(), 0);
}

TEST_F(TcpClientTest, LargeTextsSplitAcrossReadsStayWholeWhileTheirDeliveryTalksToTheClient) {
  Up();
  // Texts are read where they arrived: a hook that sends, and a read
  // notification inside it, must not change the text it is reading.
  const std::string big(200000, 'b'), cut = std::string(150000, 'c') + '\0' + std::string(40000, 'z');
  std::vector<std::string> seen;
  TcpClient::Hooks hooks;
  hooks.on_profile = [&](std::string_view text) { seen.push_back("P:" + std::string(text)); };
  hooks.on_message = [&](uint8_t type, std::string_view text) {
    const std::string before(text);
    EXPECT_TRUE(client.RequestLoginMsg(type, "reply"));
    // Replies of type 9 must not queue another one, or the reading would go on without end.
    if (type != 9) {
      sock->PeerSend(Message(9, std::string(100000, 'n')));
      sock->Fire(R);  // left to the running read
    }
    EXPECT_EQ(std::string(text), before) << "the text changed during its delivery";
    seen.push_back("M:" + std::to_string(type) + "," + before.substr(0, 3) + ":" + std::to_string(before.size()));
  };
  client.SetHooks(hooks);
  // 65537 and 7 split the texts at uneven places, while 524288 is as large as the whole receive
  // limit.
  for (int chunk : {65537, 7, 524288}) {
    SCOPED_TRACE(chunk);
    seen.clear();
    sock->receive_chunk = chunk;
    sock->PeerSend(Profile("hi") + Message(1, big) + Message(2, cut) + Message(3, "small"));
    // The second text arrives as 190001 bytes with a NUL after the first 150000, and is delivered
    // only up to that NUL.
    ASSERT_TRUE(sock->Fire(R));
    // Each delivery of 1 to 3 queued one more message, delivered in its turn.
    EXPECT_EQ(seen, Events({"P:hi", "M:1,bbb:200000", "M:2,ccc:150000", "M:3,sma:5", "M:9,nnn:100000",
                            "M:9,nnn:100000", "M:9,nnn:100000"}));
    EXPECT_EQ(sock->unread(), 0u);
    client.DisconnectLoginServer();
    Up();
  }
}

TEST_F(TcpClientTest, DisconnectInsideADeliveryEndsTheLoopQuietly) {
  Up();
  on_event = [&](const std::string& e) {
    if (e == "P:p") client.DisconnectLoginServer();
  };
  sock->PeerSend(Profile("p") + Message(1, "a") + Message(2, "b"));
  sock->PeerClose();
  sock->Fire(R);
  EXPECT_EQ(events, Events({"P:p"}));
  EXPECT_EQ(client.state(), State::kIdle);
  // One read had brought in everything, and after the disconnect the loop must neither deliver the
  // rest nor read again, which would find the peer's close.
  EXPECT_EQ(sock->receives, 1);
}

TEST_F(TcpClientTest, MalformedMessageInsideADeliveryEndsOnceWithEvent2) {
  Up();
  // The middle frame is whole, but its text claims a length of 0xffffffff with no bytes behind it.
  // Message 2 follows in the same data and must not come out after the end.
  sock->PeerSend(Profile("p") + Frame("\x01\xff\xff\xff\xff") + Message(2, "after"));
  sock->Fire(R);
  EXPECT_EQ(events, Events({"P:p", "2"}));
  EXPECT_EQ(client.state(), State::kClosed);
}

TEST_F(TcpClientTest, NewAttemptStartsWithEmptyBuffers) {
  Up();
  sock->send_room = 0;
  ASSERT_TRUE(client.RequestLoginMsg(1, "stale"));
  sock->Fire(W);  // would block: stays queued
  // The byte 20 announces 32 bytes and only 10 follow. Left in the buffer, this piece would take
  // the next connection's profile for its remainder.
  sock->PeerSend(Profile("first") + "\x20half a fra");
  sock->Fire(R);
  client.DisconnectLoginServer();

  Up();
  sock->send_room = 1000;
  sock->PeerSend(Profile("second"));
  sock->Fire(R);
  EXPECT_EQ(events, Events({"P:second"}));
  client.OnTimer();
  sock->Fire(W);
  // The first connection's socket had no room, so a single byte here would be the old message
  // leaking into the new connection.
  EXPECT_EQ(sock->sent, "");
}

// The close is found by a read loop that is still running when the handler connects again. On
// return that loop must see that its own attempt has ended and leave the new connection alone.
TEST_F(TcpClientTest, ReconnectingInsideTheCloseEventKeepsTheNewConnection) {
  Up();
  on_event = [&](const std::string& e) {
    if (e == "2") {
      sock->connect_outcome = SimSocket::ConnectOutcome::kConnected;
      EXPECT_TRUE(client.ConnectLoginServer("h", 1, true));
    } else if (e == "1 inside the call") {
      EXPECT_TRUE(client.RequestLoginMsg(5, "hi"));
    }
  };
  sock->PeerClose();
  sock->Fire(R);
  EXPECT_EQ(events, Events({"2", "1 inside the call"}));
  EXPECT_EQ(client.state(), State::kConnected);
  // Sent at once, on the new connection.
  EXPECT_EQ(sock->sent, "\x07\x05\x02\x00\x00\x00" "hi"s);
  EXPECT_EQ(client.queued_send_bytes(), 0);
}

// With a loop, a read notification delivers one batch; the rest comes on
// later turns, in order, and an orderly close waits behind it.
TEST(TcpClientTurns, ABatchAtATurnAndTheCloseAfterTheLastMessage) {
  // Declared before the client, because the loop has to outlive it.
  platform::EventLoop loop;
  SimSocket* sock = nullptr;
  TcpClient client(
      [&](platform::AsyncSocket::Handler* h) {
        auto s = std::make_unique<SimSocket>(h);
        sock = s.get();
        return s;
      },
      &loop);
  std::vector<std::string> events;
  TcpClient::Hooks hooks;
  hooks.on_event = [&](LoginEvent e) { events.push_back(std::to_string(int(e))); };
  hooks.on_profile = [&](std::string_view text) { events.push_back("P:" + std::string(text)); };
  hooks.on_message = [&](uint8_t, std::string_view text) { events.push_back(std::string(text)); };
  client.SetHooks(hooks);
  ASSERT_FALSE(client.ConnectLoginServer("127.0.0.1", 7000, false));
  ASSERT_TRUE(sock->Fire(C, 0));

  // 192 messages follow the profile, so 193 deliveries cannot fit three batches of 64 and the last
  // one needs a further turn.
  const int count = 3 * TcpClient::kBatchMessages;
  std::string burst = Profile("p");
  for (int i = 1; i <= count; ++i) burst += Message(1, std::to_string(i));
  sock->PeerSend(burst);
  sock->PeerClose();
  ASSERT_TRUE(sock->Fire(R));
  EXPECT_EQ(events.size(), 1u + TcpClient::kBatchMessages);  // "1", then the profile and 63 more
  EXPECT_TRUE(sock->Fire(X));  // heard, and kept until the messages are out
  EXPECT_EQ(client.state(), State::kConnected);
  // The turns do not block and their number is bounded, so a lost "2" fails the test instead of
  // hanging it.
  for (int spins = 0; spins < 100000 && events.back() != "2"; ++spins) loop.Iterate(false);
  // The three extra events are "1", the profile and "2"; with two of them in front, message i
  // stands at index i + 1.
  ASSERT_EQ(events.size(), size_t(count + 3));
  EXPECT_EQ(events[1], "P:p");
  for (int i = 1; i <= count; ++i) ASSERT_EQ(events[size_t(i) + 1], std::to_string(i));
  EXPECT_EQ(events.back(), "2");
  EXPECT_EQ(client.state(), State::kClosed);
}

}  // namespace
}  // namespace net
