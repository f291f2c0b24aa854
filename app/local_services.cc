#include "app/local_services.h"

#include <cstdlib>

#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "local/services.h"
#include "platform/event_loop.h"
#include "platform/last_error.h"
#include "platform/message_box.h"
#include "platform/text.h"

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

// Runs a service and keeps the code of its failure for GetError.
template <typename F>
auto Recording(MethodCall& call, F&& service) {
  platform::SetLastError(0);
  auto result = service();
  if (const int error = platform::GetLastError()) call.Fail(error);
  return result;
}

// Paths cross to and from the file system in the locale's bytes.
Value Path(const std::string& bytes) { return Value::String(platform::LocaleToUtf8(bytes)); }
std::string Bytes(const std::string& utf8) { return platform::Utf8ToLocale(utf8); }

}  // namespace

LocalServices::LocalServices(bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                             local::PageSettings::Places places)
    : dispatcher_(dispatcher), settings_(WithBox(std::move(places))) {
  bridge::Dispatcher& d = dispatcher;
  const local::PageSettings& s = settings_;
  d.Register(bridge::kGetLanucherDirPath, [&s](MethodCall&) { return Path(s.LauncherDir()); });
  d.Register(bridge::kGetClientDirPath, [&s](MethodCall& c) {
    return Path(Recording(c, [&] { return s.GetClientDirPath(); }));
  });
  d.Register(bridge::kIsAdmin, [&s](MethodCall& c) { return Value::Bool(Recording(c, [&] { return s.IsAdmin(); })); });
  d.Register(bridge::kReadConfig, [&s](MethodCall& c) {
    return Value::String(Recording(c, [&] { return s.ReadConfig(c.str(0), c.str(1)); }));
  });
  d.Register(bridge::kWriteConfig, [&s](MethodCall& c) {
    Recording(c, [&] { return s.WriteConfig(c.str(0), c.str(1)), 0; });
    return Value::Null();
  });
  d.Register(bridge::kReadLaunhcerConfig, [&s](MethodCall& c) {
    return Value::String(Recording(c, [&] { return s.ReadLauncherConfig(c.str(0), c.str(1)); }));
  });
  d.Register(bridge::kWriteLauncerConfig, [&s](MethodCall& c) {
    Recording(c, [&] { return s.WriteLauncherConfig(c.str(0), c.str(1)), 0; });
    return Value::Null();
  });
  d.Register(bridge::kGetLocalIP, [](MethodCall&) { return Value::String(local::GetLocalIP()); });
  d.Register(bridge::kGetError, [&d](MethodCall&) { return Value::Number(d.last_error()); });
  d.Register(bridge::kStartApp, [](MethodCall& c) {
    return Value::Bool(Recording(c, [&] { return local::StartApp(Bytes(c.str(0)), Bytes(c.str(1))); }));
  });
  d.Register(bridge::kOpenUrl, [](MethodCall& c) {
    Recording(c, [&] { return local::OpenUrl(Bytes(c.str(0))), 0; });
    return Value::Null();
  });
  d.Register(bridge::kRequestAdministrator, [&loop](MethodCall& c) {
    // Like a modal box: the window goes on drawing, the host's sources wait.
    platform::HoldScope hold(loop);
    return Value::Bool(Recording(c, [&] { return local::RequestAdministrator(local::OwnExecutable()); }));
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
