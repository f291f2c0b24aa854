#include "app/login_connection.h"

#include <cstring>
#include <string>

#include "app/launcher_log.h"
#include "app/page_sink.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "local/error_codes.h"

using bridge::MethodCall;
using bridge::Reply;
using bridge::Value;

LoginConnection::LoginConnection(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                                 std::unique_ptr<net::TcpClient> client, LauncherLog* log)
    : sink_(sink),
      dispatcher_(dispatcher),
      log_(log),
      client_(client ? std::move(client) : std::make_unique<net::TcpClient>(loop)),
      timer_(loop, [this] {
        RunEventHandler(sink_, [this] { client_->OnTimer(); });
      }) {
  net::TcpClient::Hooks hooks;
  hooks.on_event = [this](net::LoginEvent e) { RunEventHandler(sink_, [&] { OnEvent(e); }); };
  hooks.on_profile = [this](std::string_view text) {
    RunEventHandler(sink_, [&] { sink_.CallPage(kLoginProfileFunction, FromServer(text)); });
  };
  hooks.on_message = [this](uint8_t type, std::string_view text) {
    RunEventHandler(sink_, [&] {
      // A delivery inside this one (from a box's loop) makes its own.
      std::string page_text = std::move(page_text_);
      page_text.assign(std::to_string(type)).push_back(',');
      FromServerTo(text, &page_text);
      struct Keep {
        std::string& text;
        std::string& kept;
        ~Keep() {
          if (text.capacity() <= net::TcpClient::kTextLimit + 16) kept = std::move(text);
        }
      } keep{page_text, page_text_};
      // Decoded here, so valid UTF-8. The text ends before the frame's first
      // zero byte, so only a code page's decoder could make a NUL, which is
      // left to the locale's pass.
      const bool nul = !code_page_.name().empty() && std::memchr(page_text.data(), 0, page_text.size());
      if (nul) sink_.CallPage(kLoginMessageFunction, page_text);
      else sink_.CallPageValid(kLoginMessageFunction, page_text);
    });
  };
  // Inside the page's call: a script error here is the call's.
  hooks.blocking_connected = [this] { sink_.CallPage(kLoginEventFunction, "1"); };
  hooks.start_timer = [this] { timer_.StartRepeating(kConnectionTimerMs); };
  hooks.stop_timer = [this] { timer_.Stop(); };
  client_->SetHooks(std::move(hooks));

  registration_ = dispatcher.Register({
      {bridge::kConnectLoginServer,
       [this](MethodCall& c) -> Reply {
         warned_ = false;
         if (client_->state() != net::LoginServerState::kConnecting &&
             client_->state() != net::LoginServerState::kConnected)
           server_ = c.str(0) + ":" + std::to_string(c.num(1));
         const bool ok = client_->ConnectLoginServer(c.str(0).c_str(), c.num(1), c.flag(2));
         // A pending non-blocking attempt leaves its would-block code, as it did.
         return {Value::Bool(ok), ok ? platform::Status::Ok() : ClientFailure()};
       }},
      {bridge::kDisconnectLoginServer,
       [this](MethodCall&) -> Reply {
         client_->DisconnectLoginServer();
         return Value::Null();
       }},
      {bridge::kGetLoginServerState,
       [this](MethodCall&) -> Reply { return Value::Number(client_->GetLoginServerState()); }},
      {bridge::kRequestLoginMsg,
       [this](MethodCall& c) -> Reply {
         // Nothing goes out unless connected: the text is not converted then.
         if (client_->state() != net::LoginServerState::kConnected) return Value::Bool(false);
         if (code_page_.name().empty()) return Value::Bool(client_->RequestLoginMsg(c.num(0), c.str(1).c_str()));
         return Value::Bool(client_->RequestLoginMsg(c.num(0), code_page_.Encode(c.str(1)).c_str()));
       }},
  });
}

LoginConnection::~LoginConnection() { client_->SetHooks({}); }

void LoginConnection::SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn) {
  code_page_ = std::move(page);
  warn_ = std::move(warn);
}

std::string LoginConnection::FromServer(std::string_view bytes) {
  std::string text;
  FromServerTo(bytes, &text);
  return text;
}

void LoginConnection::FromServerTo(std::string_view bytes, std::string* out) {
  bool replaced = false;
  code_page_.DecodeTo(bytes, out, &replaced);
  if (replaced && !warned_ && warn_) {
    warned_ = true;
    warn_("the login server sent bytes that are not valid " +
          (code_page_.name().empty() ? std::string("UTF-8") : code_page_.name()) +
          ": each reaches the page as U+FFFD (told once per connection)");
  }
}

platform::Status LoginConnection::ClientFailure() const {
  const int code = client_->last_error();
  return code ? platform::Status::Error(code, "login connection") : platform::Status::Ok();
}

void LoginConnection::OnEvent(net::LoginEvent e) {
  // A failure told to the page is what its GetError reads next.
  if (e == net::LoginEvent::kFailed) dispatcher_.RecordError(ClientFailure());
  NoteEnd(e);
  const char text[] = {char('0' + int(e)), '\0'};
  sink_.CallPage(kLoginEventFunction, text);
}

void LoginConnection::NoteEnd(net::LoginEvent e) {
  if (!log_ || e == net::LoginEvent::kConnected) return;
  const std::string to = "login connection to " + server_;
  if (e == net::LoginEvent::kClosed) {
    // An end, not a failure of a call: GetError has nothing new to say.
    log_->Warning(to + " ended: " + net::CloseCauseText(client_->close_cause()));
    return;
  }
  const platform::Status why = ClientFailure();
  log_->Warning(to + (why.ok() ? std::string(" failed") : platform::Status::Error(why.code(), " failed").message()) +
                " (GetError " + std::to_string(local::PageErrorCode(dispatcher_.last_error())) + ")");
}
