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
using bridge::Reply;
using bridge::Value;

namespace {

local::PageSettings::Places WithBox(local::PageSettings::Places places) {
  // Filled in only when the caller gave no box of its own.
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
    : dispatcher_(dispatcher),
      settings_(WithBox(std::move(places))),
      // The host is held while the page's script runs, so this comes once
      // the run that wrote has returned: its writes reach each file in one go.
      flush_(loop, [this] { FlushSettings(); }) {
  settings_.RemoveStaleTemporaries();
  local::PageSettings& s = settings_;
  // Settings files hold what the page wrote, in the code page; anything else
  // reads as valid text.
  const local::CodePage& cp = code_page_;
  auto written = [this](platform::Status status) -> Reply {
    if (settings_.HasPending() && !flush_.running()) flush_.StartOnce(0);
    return status;
  };
  registration_ = dispatcher.Register({
      {bridge::kGetLanucherDirPath,
       [&s](MethodCall&) -> Reply {
         platform::StatusOr<std::string> dir = s.LauncherDir();
         return {Path(dir.value_or("")), dir.status()};
       }},
      {bridge::kGetClientDirPath,
       [&s](MethodCall&) -> Reply {
         std::string path;
         platform::Status made = s.GetClientDirPath(&path);
         return {Path(path), made};
       }},
      {bridge::kIsAdmin,
       [&s](MethodCall&) -> Reply {
         bool admin = false;
         platform::Status tested = s.IsAdmin(&admin);
         return {Value::Bool(admin), tested};
       }},
      {bridge::kReadConfig,
       [&s, &cp](MethodCall& c) -> Reply {
         std::string value;
         platform::Status read = s.ReadConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1)), &value);
         return {Value::String(cp.Decode(value)), read};
       }},
      {bridge::kWriteConfig,
       [&s, &cp, written](MethodCall& c) -> Reply {
         return written(s.WriteConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1))));
       }},
      {bridge::kReadLaunhcerConfig,
       [&s, &cp](MethodCall& c) -> Reply {
         std::string value;
         platform::Status read = s.ReadLauncherConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1)), &value);
         return {Value::String(cp.Decode(value)), read};
       }},
      {bridge::kWriteLauncerConfig,
       [&s, &cp, written](MethodCall& c) -> Reply {
         return written(s.WriteLauncherConfig(cp.Encode(c.str(0)), cp.Encode(c.str(1))));
       }},
      {bridge::kGetLocalIP,
       [](MethodCall&) -> Reply {
         std::string address;
         platform::Status found = local::GetLocalIP(&address);
         return {Value::String(address), found};
       }},
      {bridge::kGetError,
       [&dispatcher](MethodCall&) -> Reply {
         return Value::Number(local::PageErrorCode(dispatcher.last_error()));
       }},
      // Always true: the page learns of a failure through GetError only.
      // What the page wrote is on disk before the program it starts reads it.
      {bridge::kStartApp,
       [this](MethodCall& c) -> Reply {
         FlushSettings();
         return {Value::Bool(true), local::StartApp(local::PagePath(c.str(0)), Bytes(c.str(1)))};
       }},
      {bridge::kOpenUrl, [](MethodCall& c) -> Reply { return local::OpenUrl(Bytes(c.str(0))); }},
      {bridge::kRequestAdministrator,
       [this, &loop](MethodCall&) -> Reply {
         FlushSettings();
         // Like a modal box: the window goes on drawing, the host's sources wait.
         platform::HoldScope hold(loop);
         platform::StatusOr<std::string> self = platform::ExecutablePath();
         if (!self.ok()) return {Value::Bool(false), self.status()};
         return Reply::Whether(local::RequestAdministrator(self.value()));
       }},
      // An ordinary end of the program: exit handlers and static destructors run.
      {bridge::kExit,
       [this](MethodCall&) -> Reply {
         FlushSettings();
         std::exit(0);
       }},
  });
}

void LocalServices::FlushSettings() {
  flush_.Stop();
  if (platform::Status written = settings_.Flush(); !written.ok()) dispatcher_.RecordError(written);
}
