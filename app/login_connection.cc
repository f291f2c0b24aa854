#include "app/login_connection.h"

#include <string>

#include "app/page_sink.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"

using bridge::MethodCall;
using bridge::Value;

LoginConnection::LoginConnection(PageSink& sink, bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                                 std::unique_ptr<TcpClient> client)
    : sink_(sink),
      dispatcher_(dispatcher),
      client_(client ? std::move(client) : std::make_unique<TcpClient>(loop)),
      timer_(loop, [this] {
        RunEventHandler(sink_, [this] { client_->OnTimer(); });
      }) {
  TcpClient::Hooks hooks;
  hooks.on_event = [this](LoginEvent e) { RunEventHandler(sink_, [&] { OnEvent(e); }); };
  hooks.on_profile = [this](std::string_view text) {
    RunEventHandler(sink_, [&] { sink_.CallPage(kLoginProfileFunction, FromServer(text)); });
  };
  hooks.on_message = [this](uint8_t type, std::string_view text) {
    RunEventHandler(sink_, [&] {
      std::string page_text = std::to_string(type) + ",";
      page_text.append(FromServer(text));
      sink_.CallPage(kLoginMessageFunction, page_text);
    });
  };
  // Inside the page's call: a script error here is the call's.
  hooks.blocking_connected = [this] { sink_.CallPage(kLoginEventFunction, "1"); };
  hooks.start_timer = [this] { timer_.StartRepeating(kConnectionTimerMs); };
  hooks.stop_timer = [this] { timer_.Stop(); };
  client_->SetHooks(std::move(hooks));

  dispatcher.Register(bridge::kConnectLoginServer, [this](MethodCall& c) {
    warned_ = false;
    const bool ok = client_->ConnectLoginServer(c.str(0).c_str(), c.num(1), c.flag(2));
    // A pending non-blocking attempt leaves its would-block code, as it did.
    if (!ok && client_->last_error()) c.Fail(client_->last_error());
    return Value::Bool(ok);
  });
  dispatcher.Register(bridge::kDisconnectLoginServer, [this](MethodCall&) {
    client_->DisconnectLoginServer();
    return Value::Null();
  });
  dispatcher.Register(bridge::kGetLoginServerState,
                      [this](MethodCall&) { return Value::Number(client_->GetLoginServerState()); });
  dispatcher.Register(bridge::kRequestLoginMsg, [this](MethodCall& c) {
    return Value::Bool(client_->RequestLoginMsg(c.num(0), code_page_.Encode(c.str(1)).c_str()));
  });
}

LoginConnection::~LoginConnection() {
  for (int id : {bridge::kConnectLoginServer, bridge::kDisconnectLoginServer, bridge::kGetLoginServerState,
                 bridge::kRequestLoginMsg})
    dispatcher_.Unregister(id);
  client_->SetHooks({});
}

void LoginConnection::SetCodePage(local::CodePage page, std::function<void(std::string_view)> warn) {
  code_page_ = std::move(page);
  warn_ = std::move(warn);
}

std::string LoginConnection::FromServer(std::string_view bytes) {
  bool replaced = false;
  std::string text = code_page_.Decode(bytes, &replaced);
  if (replaced && !warned_ && warn_) {
    warned_ = true;
    warn_("the login server sent bytes that are not valid " +
          (code_page_.name().empty() ? std::string("UTF-8") : code_page_.name()) +
          ": each reaches the page as U+FFFD (told once per connection)");
  }
  return text;
}

void LoginConnection::OnEvent(LoginEvent e) {
  // A failure told to the page is what its GetError reads next.
  if (e == LoginEvent::kFailed) dispatcher_.RecordError(client_->last_error());
  const char text[] = {char('0' + int(e)), '\0'};
  sink_.CallPage(kLoginEventFunction, text);
}
