// The login Part through its methods and a recording page sink, on the
// scripted socket: what the page hears, and what its GetError reads.
#include "app/login_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/launcher_log.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "net/binary_stream.h"
#include "platform/event_loop.h"
#include "tests/support/recording_page_sink.h"
#include "tests/support/sim_socket.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <netdb.h>
#include <sstream>

namespace {

using bridge::Value;
using platform::SimSocket;
using Calls = std::vector<std::string>;
constexpr unsigned R = platform::kSocketRead, C = platform::kSocketConnect;

// Only the n bytes that EncodeLength wrote go in front of the body, so the header is as long as
// the length needs, at most four bytes.
std::string Frame(const std::string& body) {
  uint8_t field[4];
  const uint32_t n = net::EncodeLength(uint32_t(body.size()), field, 4);
  return std::string(reinterpret_cast<char*>(field), n) + body;
}
// A text is its size in four bytes, lowest first, then its bytes: "ping" gives 04 00 00 00 and the
// four letters.
std::string Text(const std::string& text) {
  const uint32_t t = uint32_t(text.size());
  return std::string{char(t), char(t >> 8), char(t >> 16), char(t >> 24)} + text;
}

// Member order matters. The client's factory runs while part is built and stores the socket in
// sock, so sock is declared earlier, or its own initializer would wipe the pointer afterwards.
// Being last, part also goes first, before the loop, dispatcher, sink and log it refers to. The
// client owns the socket; sock only borrows it.
class LoginPart : public ::testing::Test {
 protected:
  LoginPart()
      : part(sink, dispatch, loop,
             std::make_unique<net::TcpClient>([this](platform::AsyncSocket::Handler* h) {
               auto s = std::make_unique<SimSocket>(h);
               sock = s.get();
               return s;
             }),
             &log) {}
  // Reads the whole file afresh each time; a test notes the size beforehand and looks only at what
  // was added.
  std::string LogText() {
    std::ifstream in(temp / "launcher.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Value Call(int id, std::vector<Value> args = {}) { return dispatch.Call(id, args); }
  Value Connect(bool blocking) {
    return Call(bridge::kConnectLoginServer, {Value::String("127.0.0.1"), Value::Number(7000), Value::Bool(blocking)});
  }

  platform::EventLoop loop;
  bridge::Dispatcher dispatch;
  RecordingPageSink sink;
  test_support::TempDir temp{"zl-login-log"};
  LauncherLog log{temp.path(), {}};
  SimSocket* sock = nullptr;
  LoginConnection part;
};

// A connection's first frame is a bare text, the profile; the later ones put a type byte before
// the text. All three frames arrive in one read and must still come out one by one. Type 0xff must
// reach the page as 255, not -1, and the comma inside "hi, there" passes unescaped, so only the
// first comma separates type and text.
TEST_F(LoginPart, EventsProfileAndMessagesReachTheirPageFunctions) {
  EXPECT_EQ(Connect(false), Value::Bool(false));
  EXPECT_EQ(Call(bridge::kGetLoginServerState), Value::Number(1));
  ASSERT_TRUE(sock->Fire(C, 0));
  EXPECT_EQ(Call(bridge::kGetLoginServerState), Value::Number(2));
  sock->PeerSend(Frame(Text("{\"name\":\"O'Neil\"}")) + Frame('\x07' + Text("hi, there")) + Frame('\xff' + Text("")));
  sock->Fire(R);
  EXPECT_EQ(Call(bridge::kRequestLoginMsg, {Value::Number(0x1203), Value::String("ping")}), Value::Bool(true));
  sock->Fire(platform::kSocketWrite);
  EXPECT_EQ(sock->sent, Frame('\x03' + Text("ping")));  // the type's low byte
  sock->PeerClose();
  sock->Fire(R);
  EXPECT_EQ(sink.calls, (Calls{"OnLoginEvent(1)", "OnLoginProfile({\"name\":\"O'Neil\"})",
                               "OnLoginMessage(7,hi, there)", "OnLoginMessage(255,)", "OnLoginEvent(2)"}));
  EXPECT_EQ(Call(bridge::kRequestLoginMsg, {Value::Number(1), Value::String("late")}), Value::Bool(false));
  EXPECT_EQ(Call(bridge::kGetLoginServerState), Value::Number(3));
}

// If the client remembered across a disconnect that the profile had come, the second "p" would be
// read as a typed message. The list also shows that the page's own disconnect raises no event.
TEST_F(LoginPart, TheProfileComesFirstAgainAfterEveryAttempt) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Connect(false);
    sock->Fire(C, 0);
    sock->PeerSend(Frame(Text("p")) + Frame('\x01' + Text("m")));
    sock->Fire(R);
    Call(bridge::kDisconnectLoginServer);
  }
  EXPECT_EQ(sink.calls, (Calls{"OnLoginEvent(1)", "OnLoginProfile(p)", "OnLoginMessage(1,m)", "OnLoginEvent(1)",
                               "OnLoginProfile(p)", "OnLoginMessage(1,m)"}));
}

// Covers both ways to fail: a pending attempt refused later, told as event 4, and a blocking one
// that fails inside the call and returns false. The second error must replace the first.
TEST_F(LoginPart, AFailureToldToThePageIsWhatGetErrorReads) {
  sock->connect_outcome = SimSocket::ConnectOutcome::kPending;
  Connect(false);
  sock->Fire(C, ECONNREFUSED);
  EXPECT_EQ(sink.calls, (Calls{"OnLoginEvent(4)"}));
  EXPECT_EQ(dispatch.last_error(), ECONNREFUSED);
  // Methods that do not fail leave it.
  Call(bridge::kGetLoginServerState);
  Call(bridge::kDisconnectLoginServer);
  EXPECT_EQ(dispatch.last_error(), ECONNREFUSED);

  sock->connect_outcome = SimSocket::ConnectOutcome::kFailed;
  sock->connect_error = ETIMEDOUT;
  EXPECT_EQ(Connect(true), Value::Bool(false));
  EXPECT_EQ(dispatch.last_error(), ETIMEDOUT);
}

// Support reads why a connection failed or ended: the server's address, the
// reason in words and GetError's number; never what the page sent.
TEST_F(LoginPart, EveryFailedOrEndedConnectionIsOneLineOfTheLog) {
  struct Case {
    const char* what;
    std::function<void(SimSocket*)> end;  // after a connect that is pending or up
    bool connect;                         // the attempt comes up first
    std::string line;
  };
  const std::string to = "login connection to 127.0.0.1:7000 ";
  const Case cases[] = {
      {"refused", [](SimSocket* s) { s->Fire(C, ECONNREFUSED); }, false,
       to + "failed: Connection refused (GetError 10061)"},
      {"timed out", [](SimSocket* s) { s->Fire(C, ETIMEDOUT); }, false,
       to + "failed: Connection timed out (GetError 10060)"},
      {"host not found", [](SimSocket* s) { s->Fire(C, EAI_NONAME); }, false,
       to + "failed: " + gai_strerror(EAI_NONAME) + " (GetError 11001)"},
      {"closed by the server", [](SimSocket* s) { s->PeerClose(); s->Fire(R); }, true,
       to + "ended: closed by the server"},
      {"a frame too large",
       [](SimSocket* s) {
         // The length field announces kMaxFrameBody bytes but only kStreamLimit bytes follow, so
         // the connection has to end on the stream limit, without waiting for the rest of the
         // frame.
         uint8_t field[4];
         const uint32_t n = net::EncodeLength(net::kMaxFrameBody, field, 4);
         s->PeerSend(std::string(reinterpret_cast<char*>(field), n) + std::string(net::TcpClient::kStreamLimit, 'x'));
         s->Fire(R);
       },
       true, to + "ended: a frame from the server larger than the 512 KiB limit"},
      {"a broken length field", [](SimSocket* s) { s->PeerSend("\x80\x80\x80\x80\x01"); s->Fire(R); }, true,
       to + "ended: a frame or message from the server that could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = LogText().size();
    sock->connect_outcome = SimSocket::ConnectOutcome::kPending;
    Connect(false);
    if (c.connect) {
      ASSERT_TRUE(sock->Fire(C, 0));
      // Sends a text that would show up in the log if message contents were ever written there.
      Call(bridge::kRequestLoginMsg, {Value::Number(1), Value::String("alice:secret-password")});
      sock->Fire(platform::kSocketWrite);
    }
    c.end(sock);
    const std::string text = LogText().substr(before);
    EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-password"), std::string::npos) << text;
    // First and last match at the same place means a single occurrence; the check for c.line above
    // has already ruled out none at all.
    EXPECT_EQ(text.find("login connection"), text.rfind("login connection")) << "one line: " << text;
  }
  // The page's own disconnect is no failure.
  const size_t before = LogText().size();
  Connect(false);
  sock->Fire(C, 0);
  Call(bridge::kDisconnectLoginServer);
  EXPECT_EQ(LogText().substr(before), "");
}

// The sink records the call, then throws. With a socket event no page call is waiting for the
// exception, so it ends in the stop box. In a blocking connect the event is raised within the
// page's own call, so the exception travels out through the dispatcher and no box appears. Either
// way the state stays 2, connected.
TEST_F(LoginPart, AScriptErrorInAnEventGoesToTheStopBoxButInsideACallToTheCall) {
  sink.on_call = [](PageFunction f, std::string_view) {
    if (f == PageFunction::kOnLoginEvent) throw bridge::ScriptError("boom");
  };
  Connect(false);
  sock->Fire(C, 0);
  EXPECT_EQ(sink.calls, (Calls{"OnLoginEvent(1)", "stop box: boom"}));
  EXPECT_EQ(Call(bridge::kGetLoginServerState), Value::Number(2)) << "the connection stays up";

  Call(bridge::kDisconnectLoginServer);
  sink.calls.clear();
  sock->connect_outcome = SimSocket::ConnectOutcome::kConnected;
  EXPECT_THROW(Connect(true), bridge::ScriptError);
  EXPECT_EQ(sink.calls, (Calls{"OnLoginEvent(1)"}));
  EXPECT_EQ(Call(bridge::kGetLoginServerState), Value::Number(2));
}

}  // namespace
