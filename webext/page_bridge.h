// One web page's window.external and its end of the page channel: made when
// WebKit creates the page in this web process, destroyed with it. Web
// process main thread.
//
// The channel's timing, all on the page's main loop:
// - A top-level INVOKE deferred during a call runs once the loop is idle.
// - RUN_ENDED goes out once the script run that called the host has
//   returned: at the first idle turn after an answered call (none for calls
//   made inside a page function the host invoked; they are the host's wait).
// - During a flood of deliveries the channel's watch pauses after each
//   slice, until WebKit's own work (input, timers, painting) has had its
//   turn or kResumeLateMs have passed, whichever comes first.
#pragma once

#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/page_endpoint.h"
#include "bridge/startup_data.h"
#include "webext/sources.h"

namespace webext {

class PageBridge {
 public:
  // WebKit's own work ranks at 100 and above 0: a pause ends once none of
  // it waits, or after kResumeLateMs whatever waits.
  static constexpr int kResumePriority = G_PRIORITY_HIGH_IDLE + 1;
  static constexpr unsigned kResumeLateMs = 20;

  // Connects to the host named in `data` and says hello for `page`; null,
  // the reason printed, when that fails (the page then gets no external).
  static std::unique_ptr<PageBridge> Connect(WebKitWebPage* page, const bridge::StartupData& data);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

 private:
  PageBridge(WebKitWebPage* page, const std::string& html_dir);
  static std::vector<std::string> GlobalFunctionNames(JSContextRef ctx);

  bool IsTrusted(const char* uri) const;
  static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                    gpointer self);
  void ForgetDocument();
  void MakeHolder();
  void InstallExternal();
  // A text for the page's script.
  JSValueRef MakeString(JSContextRef ctx, const std::string& text);
  // The same for a large text wherever it is (the channel's buffer).
  JSValueRef MakeLargeString(JSContextRef ctx, std::string_view text);
  JSValueRef ToJs(JSContextRef ctx, const bridge::Value& v);
  // `uri`: the trusted document's address.
  void InstallCompat(const char* uri);
  // Whether the file behind `uri` holds nothing the layer must watch its
  // parse for (false where it cannot be read).
  bool PlainMarkup(const char* uri) const;
  static JSValueRef NativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef* exception);
  static JSCValue* Raise(GPtrArray* args, gpointer self);
  bridge::PageEndpoint::Outcome RunFunction(const std::string& name, const std::string& text);
  bool OnChannelReadable();
  void PauseChannel();
  void ResumeChannel();

  // JavaScriptCore's plain native functions carry no data of their own
  // (those that do are slower to call): the one bridge of the process,
  // which the launcher's one-time token allows, is found here.
  static PageBridge* calls_to_;

  WebKitWebPage* page_;
  std::string html_dir_;    // the launcher's html folder as the host names it
  std::string html_real_;   // ... and its real path
  std::string compat_uri_;  // the compatibility layer's script address, inside that folder
  std::string web_secret_;  // of the view's zumra-web: addresses, for the layer alone
  std::string dev_origin_;  // a page author's loopback dev server, trusted as the page; or empty
  std::set<std::string> missing_;  // page functions already found missing in this document
  gulong cleared_handler_ = 0;
  // The trusted main frame's context, or null; and the same as a JSC global
  // context, for the calls' fast path.
  JSCContext* context_ = nullptr;
  JSGlobalContextRef js_ = nullptr;
  // An object of that context held by both interfaces: a string the GLib
  // interface makes reaches the C one through its slot.
  JSCValue* holder_ = nullptr;
  JSObjectRef holder_js_ = nullptr;
  JSStringRef slot_;
  std::unique_ptr<bridge::PageEndpoint> channel_;  // made by Connect
  // Declared after the channel, so they go before it.
  Idle deferred_;   // runs deferred INVOKEs
  Idle run_ended_;  // sends RUN_ENDED
  ReadWatch watch_;  // the channel's readability, while not paused
  Idle resume_soon_;
  Timeout resume_late_;
};

}  // namespace webext
