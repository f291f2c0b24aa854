#include "app/local_services.h"

#include <cstdlib>

#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "local/error_codes.h"
#include "local/services.h"
#include "platform/event_loop.h"
#include "platform/os/files.h"
#include "platform/view/message_box.h"
#include "platform/os/text.h"

using bridge::MethodCall;
using bridge::Value;

namespace {

local::PageSettings::Places WithBox(local::PageSettings::Places places) {
  if (!places.show_box)
    places.show_box = [](const std::string& text) {
      platform::MessageBox(platform::LocaleToUtf8(text), platform::BoxIcon::kNone);
    };
  return places;
}

// Paths cross to and from the file system in the locale's bytes.
Value Path(const std::string& bytes) { return Value::String(platform::LocaleToUtf8(bytes)); }
std::string Bytes(const std::string& utf8) { return platform::Utf8ToLocale(utf8); }

}  // namespace

LocalServices::LocalServices(bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                             local::PageSettings::Places places)
    : dispatcher_(dispatcher), settings_(WithBox(std::move(places))) {
  settings_.RemoveStaleTemporaries();
  bridge::Dispatcher& d = dispatcher;
  const local::PageSettings& s = settings_;
  // Settings files hold what the page wrote, in the code page; anything else
  // reads as valid text.
  const local::CodePage& cp = code_page_;
  d.Register(bridge::kGetLanucherDirPath, [&s](MethodCall& c) {
    platform::StatusOr<std::string> dir = s.LauncherDir();
    c.Check(dir.status());
    return Path(dir.value_or(""));
  });
  d.Register(bridge::kGetClientDirPath, [&s](MethodCall& c) {
    std::string path;
    c.Check(s.GetClientDirPath(&path));
    return Path(path);
  });
  d.Register(bridge::kIsAdmin, [&s](MethodCall& c) {
    bool admin = false;
    c.Check(s.IsAdmin(&admin));
    return Value::Bool(admin);
  });
  d.Register(bridge::kReadConfig, [&s, &cp](MethodCall& c) {
    std::string value;
    c.Check(s.ReadConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1)), &value));
    return Value::String(cp.Decode(value));
  });
  d.Register(bridge::kWriteConfig, [&s, &cp](MethodCall& c) {
    c.Check(s.WriteConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1))));
    return Value::Null();
  });
  d.Register(bridge::kReadLaunhcerConfig, [&s, &cp](MethodCall& c) {
    std::string value;
    c.Check(s.ReadLauncherConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1)), &value));
    return Value::String(cp.Decode(value));
  });
  d.Register(bridge::kWriteLauncerConfig, [&s, &cp](MethodCall& c) {
    c.Check(s.WriteLauncherConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1))));
    return Value::Null();
  });
  d.Register(bridge::kGetLocalIP, [](MethodCall& c) {
    std::string address;
    c.Check(local::GetLocalIP(&address));
    return Value::String(address);
  });
  d.Register(bridge::kGetError, [&d](MethodCall&) { return Value::Number(local::PageErrorCode(d.last_error())); });
  // Always true: the page learns of a failure through GetError only.
  d.Register(bridge::kStartApp, [](MethodCall& c) {
    c.Check(local::StartApp(local::PagePath(c.str(0)), Bytes(c.str(1))));
    return Value::Bool(true);
  });
  d.Register(bridge::kOpenUrl, [](MethodCall& c) {
    c.Check(local::OpenUrl(Bytes(c.str(0))));
    return Value::Null();
  });
  d.Register(bridge::kRequestAdministrator, [&loop](MethodCall& c) {
    // Like a modal box: the window goes on drawing, the host's sources wait.
    platform::HoldScope hold(loop);
    platform::StatusOr<std::string> self = platform::ExecutablePath();
    if (!c.Check(self.status())) return Value::Bool(false);
    return Value::Bool(c.Check(local::RequestAdministrator(self.value())));
  });
  // An ordinary end of the program: exit handlers and static destructors run.
  d.Register(bridge::kExit, [](MethodCall&) -> Value { std::exit(0); });
}

LocalServices::~LocalServices() {
  for (int id : {bridge::kGetLanucherDirPath, bridge::kGetClientDirPath, bridge::kIsAdmin, bridge::kReadConfig,
                 bridge::kWriteConfig, bridge::kReadLaunhcerConfig, bridge::kWriteLauncerConfig,
                 bridge::kGetLocalIP, bridge::kGetError, bridge::kStartApp, bridge::kOpenUrl,
                 bridge::kRequestAdministrator, bridge::kExit})
    dispatcher_.Unregister(id);
}
