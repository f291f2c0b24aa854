// The web-process extension: gives trusted pages window.external and is the
// page's end of the page channel. Runs on the web process's main thread.
#include <JavaScriptCore/JavaScript.h>
#include <glib-unix.h>
#include <gmodule.h>
#include <jsc/jsc.h>
#include <limits.h>
#include <stdlib.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bridge/method_table.h"
#include "bridge/page_endpoint.h"
#include "bridge/page_text.h"
#include "platform/os/local_socket.h"
#include "webext/compat_js.h"
#include "webext/console.h"
#include "webext/external_js.h"
#include "webext/installer.h"

namespace {

using bridge::InvokeStatus;
using bridge::Message;
using bridge::Type;
using bridge::Value;

struct Extension {
  std::unique_ptr<bridge::PageEndpoint> channel;
  std::string html_dir;     // the launcher's html folder as the host names it
  std::string html_real;    // ... and its real path
  std::string compat_uri;   // the compatibility layer's script address, inside that folder
  std::string dev_origin;   // a page author's loopback dev server, trusted as the page; or empty
  JSCContext* context = nullptr;  // the trusted main frame's, or null
  JSGlobalContextRef js = nullptr;  // the same context, for the calls' fast path
  guint idle = 0;
  guint watch = 0;   // the channel's readability, while not paused
  // A pause of the channel's watch ends when the loop has nothing more
  // urgent, or at the latest after kResumeLateMs: both are set while it lasts.
  guint resume_idle = 0;
  guint resume_late = 0;
  guint run_end = 0;  // RUN_ENDED waits for the loop to be idle
};

Extension* g_ext = nullptr;

bool IsUnder(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

bool IsTrusted(const char* uri) {
  if (!uri) return false;
  const std::string& dev = g_ext->dev_origin;
  if (!dev.empty() && strncmp(uri, dev.c_str(), dev.size()) == 0 && strchr("/?#", uri[dev.size()]))
    return true;  // the host checked it is a loopback address, under ZUMRA_DEV
  if (g_ext->html_dir.empty() || g_ext->html_real.empty()) return false;
  // The file is named by the address up to its query or fragment; a literal
  // '?' or '#' in a file name is escaped.
  std::string file(uri, strcspn(uri, "?#"));
  g_autofree char* path = g_filename_from_uri(file.c_str(), nullptr, nullptr);
  if (!path) return false;  // not a file URL
  // Both the address and the file behind it: the page's relative scripts
  // load from beside the address, so a link elsewhere to a page in html/
  // would lend them the page's trust.
  g_autofree char* written = g_canonicalize_filename(path, "/");
  char real[PATH_MAX];
  return IsUnder(written, g_ext->html_dir) && realpath(path, real) && IsUnder(real, g_ext->html_real);
}

// Owns a JSStringRef.
struct JsString {
  JSStringRef ref;
  explicit JsString(JSStringRef r) : ref(r) {}
  explicit JsString(const char* utf8) : ref(JSStringCreateWithUTF8CString(utf8)) {}
  ~JsString() {
    if (ref) JSStringRelease(ref);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
};

// A JS string of UTF-8 text that may hold NULs (text.c_str() ends it).
// Text that is not UTF-8 gives the empty string.
JSValueRef MakeString(JSContextRef ctx, const std::string& text) {
  if (text.find('\0') == std::string::npos) {
    JsString s(text.c_str());
    return JSValueMakeString(ctx, s.ref);
  }
  // Between the NULs, piece by piece.
  std::u16string units;
  for (size_t at = 0;;) {
    const size_t end = std::min(text.find('\0', at), text.size());
    glong n = 0;
    g_autofree gunichar2* piece = g_utf8_to_utf16(text.data() + at, glong(end - at), nullptr, &n, nullptr);
    if (!piece) return JSValueMakeString(ctx, JsString("").ref);
    units.append(reinterpret_cast<const char16_t*>(piece), size_t(n));
    if (end == text.size()) break;
    units.push_back(u'\0');
    at = end + 1;
  }
  JsString s(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size()));
  return JSValueMakeString(ctx, s.ref);
}

JSValueRef ToJs(JSContextRef ctx, const Value& v) {
  switch (v.type) {
    case Type::kString: return MakeString(ctx, v.text);
    case Type::kNumber: return JSValueMakeNumber(ctx, v.number);
    case Type::kBool: return JSValueMakeBoolean(ctx, v.boolean);
    case Type::kNull: break;
  }
  return JSValueMakeNull(ctx);
}

// new Error(text), for the page to catch.
JSValueRef MakeError(JSContextRef ctx, const char* text) {
  JsString s(text);
  JSValueRef message = JSValueMakeString(ctx, s.ref);
  return JSObjectMakeError(ctx, 1, &message, nullptr);
}

// A number as the script's ToInt32 makes it.
int32_t ToInt32(double d) {
  if (!std::isfinite(d)) return 0;
  const double m = std::fmod(std::trunc(d), 4294967296.0);
  return int32_t(uint32_t(int64_t(m < 0 ? m + 4294967296.0 : m)));
}

// A script string as the launcher takes texts from the page: UTF-8 up to
// its first NUL, a lone half of a surrogate pair as '?' (the handlers' cut,
// made in the one pass that converts it).
size_t MaxTextBytes(JSStringRef s) { return bridge::MaxPageTextBytes(JSStringGetLength(s)); }
size_t WriteText(JSStringRef s, char* out) {
  const size_t n = JSStringGetLength(s);
  return n ? bridge::WritePageText(JSStringGetCharactersPtr(s), n, out) : 0;
}

// The script's text of a value (its toString); empty where that throws.
std::string TextOf(JSContextRef ctx, JSValueRef v) {
  JSValueRef exception = nullptr;
  JsString s(JSValueToStringCopy(ctx, v, &exception));
  if (!s.ref || exception) return "";
  std::string out(MaxTextBytes(s.ref), '\0');
  out.resize(WriteText(s.ref, out.data()));
  return out;
}

gboolean SendRunEnded(gpointer) {
  g_ext->run_end = 0;
  if (g_ext->channel && g_ext->channel->alive()) g_ext->channel->SendRunEnded();
  return G_SOURCE_REMOVE;
}

// The native half of every external method: (id, converted arguments...).
// Each text goes from the script's string into the call's frame in one
// conversion.
JSValueRef NativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  if (argc == 0 || !g_ext->channel || !g_ext->channel->alive()) {
    *exception = MakeError(ctx, "the launcher is not running");
    return nullptr;
  }
  const int id = ToInt32(JSValueToNumber(ctx, argv[0], nullptr));
  bridge::CallWriter call = g_ext->channel->StartCall(id, unsigned(argc - 1));
  for (size_t i = 1; i < argc; ++i) {
    JSValueRef a = argv[i];
    if (JSValueIsString(ctx, a)) {
      JsString s(JSValueToStringCopy(ctx, a, nullptr));
      if (!s.ref) {
        call.String("");
        continue;
      }
      call.EndString(WriteText(s.ref, call.BeginString(MaxTextBytes(s.ref))));
    } else if (JSValueIsBoolean(ctx, a)) {
      call.Bool(JSValueToBoolean(ctx, a));
    } else {
      call.Number(ToInt32(JSValueToNumber(ctx, a, nullptr)));
    }
  }
  Message result;
  const bool answered = g_ext->channel->FinishCall(call, &result);
  // The loop is idle again only once this script run has returned.
  if (answered && !g_ext->run_end && !g_ext->channel->serving()) g_ext->run_end = g_idle_add_full(G_PRIORITY_DEFAULT, SendRunEnded, nullptr, nullptr);
  if (!answered) {
    *exception = MakeError(ctx, "the launcher has ended");
    return nullptr;
  }
  if (!result.ok) {
    *exception = MakeError(ctx, result.text.c_str());
    return nullptr;
  }
  return ToJs(ctx, result.value);
}

bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || c == '$' || g_ascii_isalpha(c) || (i > 0 && g_ascii_isdigit(c));
    if (!ok) return false;
  }
  return true;
}

// The description of a thrown value, as the page sees it: its message.
std::string Description(JSContextRef ctx, JSValueRef thrown) {
  JSObjectRef error = JSValueIsObject(ctx, thrown) ? JSObjectRef(thrown) : nullptr;
  if (!error && !JSValueIsNull(ctx, thrown) && !JSValueIsUndefined(ctx, thrown))
    error = JSValueToObject(ctx, thrown, nullptr);
  if (error) {
    JSValueRef inner = nullptr;
    JSValueRef message = JSObjectGetProperty(ctx, error, JsString("message").ref, &inner);
    if (!inner && message && !JSValueIsUndefined(ctx, message)) return TextOf(ctx, message);
  }
  return "script error";
}

// Runs the page's global function `name` with one text.
bridge::PageEndpoint::Outcome RunFunction(const std::string& name, const std::string& text) {
  JSGlobalContextRef ctx = g_ext->js;
  if (!ctx) return {InvokeStatus::kNoDocument, ""};
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef fn = JSObjectGetProperty(ctx, global, JsString(name.c_str()).ref, nullptr);
  if (!(fn && JSValueIsObject(ctx, fn) && JSObjectIsFunction(ctx, JSObjectRef(fn))) && IsIdentifier(name)) {
    // let/const globals are not properties of the global object.
    const std::string probe = "typeof " + name + " === 'function' ? " + name + " : undefined";
    fn = JSEvaluateScript(ctx, JsString(probe.c_str()).ref, nullptr, nullptr, 1, nullptr);
  }
  if (!fn || !JSValueIsObject(ctx, fn) || !JSObjectIsFunction(ctx, JSObjectRef(fn)))
    return {InvokeStatus::kNoFunction, ""};
  JSValueRef arg = MakeString(ctx, text);
  JSValueRef thrown = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx, JSObjectRef(fn), nullptr, 1, &arg, &thrown);
  if (thrown) return {InvokeStatus::kScriptError, Description(ctx, thrown)};
  if (!r || JSValueIsUndefined(ctx, r) || JSValueIsNull(ctx, r)) return {InvokeStatus::kOk, ""};
  if (JSValueIsBoolean(ctx, r)) return {InvokeStatus::kOk, JSValueToBoolean(ctx, r) ? "-1" : "0"};
  return {InvokeStatus::kOk, TextOf(ctx, r)};
}

void InstallExternal(JSGlobalContextRef ctx) {
  JSValueRef thrown = nullptr;
  JSValueRef installer = JSEvaluateScript(ctx, JsString(kExternalJs).ref, nullptr,
                                          JsString("zumra://external.js").ref, 1, &thrown);
  JSObjectRef native = JSObjectMakeFunctionWithCallback(ctx, JsString("call").ref, NativeCall);
  std::vector<JSValueRef> names, params;
  for (const bridge::Method& m : bridge::kMethods) {
    names.push_back(JSValueMakeString(ctx, JsString(m.name).ref));
    params.push_back(JSValueMakeString(ctx, JsString(m.params).ref));
  }
  if (!thrown && installer && JSValueIsObject(ctx, installer)) {
    JSValueRef args[] = {native, JSObjectMakeArray(ctx, names.size(), names.data(), nullptr),
                         JSObjectMakeArray(ctx, params.size(), params.data(), nullptr),
                         JSValueMakeNumber(ctx, int(bridge::kButtonOK)),
                         JSValueMakeNumber(ctx, int(bridge::kButtonCancel))};
    JSObjectCallAsFunction(ctx, JSObjectRef(installer), nullptr, 5, args, &thrown);
  }
  if (thrown) g_printerr("zumra-launcher: external object: %s\n", Description(ctx, thrown).c_str());
}

// raise(ErrorType, message) of the compatibility layer: throws a new error
// of that type. Called in tail position, the layer's frame is gone by then,
// so the error is made (and reported to onerror) at the page's own call.
JSCValue* Raise(GPtrArray* args, gpointer) {
  JSCContext* ctx = jsc_context_get_current();
  if (args->len < 2) return nullptr;
  g_autofree char* message = jsc_value_to_string(JSC_VALUE(args->pdata[1]));
  g_autoptr(JSCValue) error =
      jsc_value_constructor_call(JSC_VALUE(args->pdata[0]), G_TYPE_STRING, message, G_TYPE_NONE);
  // The exception this leaves pending is thrown to the caller when we return.
  static const char kThrow[] = "(function (e) { throw e; })";
  g_autoptr(JSCValue) thrower =
      jsc_context_evaluate_with_source_uri(ctx, kThrow, gssize(sizeof kThrow - 1), g_ext->compat_uri.c_str(), 1);
  g_autoptr(JSCValue) unused = jsc_value_function_call(thrower, JSC_TYPE_VALUE, error, G_TYPE_NONE);
  return nullptr;
}

// What pages written for the older engine expect (attachEvent, setCapture,
// <script for event>, ...), before the page's first script.
void InstallCompat(JSCContext* ctx) {
  g_autoptr(JSCValue) raise =
      jsc_value_new_function_variadic(ctx, "raise", G_CALLBACK(Raise), nullptr, nullptr, JSC_TYPE_VALUE);
  RunInstaller(ctx, kCompatJs, kCompatJsSize, g_ext->compat_uri.c_str(), raise, "compatibility layer");
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_clear_object(&g_ext->context);
  if (g_ext->js) JSGlobalContextRelease(g_ext->js);
  g_ext->js = nullptr;
  if (!IsTrusted(webkit_frame_get_uri(frame))) return;
  g_ext->context = webkit_frame_get_js_context_for_script_world(frame, world);
  // The C interface of the same context: no wrapper objects per call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_ext->js = JSGlobalContextRetain(webkit_frame_get_javascript_context_for_script_world(frame, world));
  G_GNUC_END_IGNORE_DEPRECATIONS
  CopyPageConsole(g_ext->context, page);
  InstallExternal(g_ext->js);
  InstallCompat(g_ext->context);
}

gboolean RunDeferred(gpointer) {
  g_ext->idle = 0;
  if (g_ext->channel) g_ext->channel->RunDeferred();
  return G_SOURCE_REMOVE;
}

gboolean OnChannelReadable(gint, GIOCondition, gpointer) {
  if (g_ext->channel && g_ext->channel->OnReadable() && !g_ext->resume_idle) return G_SOURCE_CONTINUE;
  g_ext->watch = 0;
  return G_SOURCE_REMOVE;
}

// WebKit's own work (input, timers, painting) ranks at 100 and above 0: a
// pause ends once none of it waits, or after kResumeLateMs whatever waits.
constexpr int kResumePriority = G_PRIORITY_HIGH_IDLE + 1;
constexpr guint kResumeLateMs = 20;

// The end of a pause: the channel is watched again, and served at once.
gboolean ResumeChannel() {
  g_ext->resume_idle = g_ext->resume_late = 0;
  if (!g_ext->channel || !g_ext->channel->OnReadable()) return G_SOURCE_REMOVE;
  if (!g_ext->resume_idle && !g_ext->watch)  // unless it paused again
    g_ext->watch = g_unix_fd_add(g_ext->channel->fd(), G_IO_IN, OnChannelReadable, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean ResumeIdle(gpointer) {
  g_source_remove(g_ext->resume_late);
  return ResumeChannel();
}

gboolean ResumeLate(gpointer) {
  g_source_remove(g_ext->resume_idle);
  return ResumeChannel();
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  g_ext = new Extension;
  ForwardConsoleMessages(extension);
  // Start-up data: address, token, html folder, dev server origin (packed by
  // the host's page view).
  g_autofree const char** strings = g_variant_get_strv(const_cast<GVariant*>(data), nullptr);
  if (!strings || !strings[0] || !strings[1] || !strings[2]) {
    g_printerr("zumra-launcher: the page extension got no start-up data\n");
    return;
  }
  char real[PATH_MAX];
  if (realpath(strings[2], real)) g_ext->html_real = real;
  g_autofree char* html_dir = g_canonicalize_filename(strings[2], "/");
  g_ext->html_dir = html_dir;
  if (strings[3]) g_ext->dev_origin = strings[3];
  // Addressed inside the folder, like the page's own files, so an error the
  // layer cannot place at the page's call still reaches onerror in full.
  g_autofree char* html_uri = g_filename_to_uri(strings[2], nullptr, nullptr);
  g_ext->compat_uri = std::string(html_uri ? html_uri : "zumra:") + "/zumra-launcher-compat.js";
  int fd = platform::ConnectPrivate(strings[0]).value_or(-1);
  if (fd < 0) {
    g_printerr("zumra-launcher: the page extension cannot reach the launcher\n");
    return;
  }
  g_ext->channel = std::make_unique<bridge::PageEndpoint>(fd, RunFunction);
  g_ext->channel->on_deferred = [] {
    if (!g_ext->idle) g_ext->idle = g_idle_add(RunDeferred, nullptr);
  };
  // A flood of deliveries keeps the channel readable: between slices, the
  // watch pauses until the loop is idle, so that input and painting, whose
  // sources may rank below it, take their turn.
  g_ext->channel->on_slice_ended = [] {
    if (g_ext->resume_idle) return;
    g_ext->resume_idle = g_idle_add_full(kResumePriority, ResumeIdle, nullptr, nullptr);
    g_ext->resume_late = g_timeout_add(kResumeLateMs, ResumeLate, nullptr);
  };
  if (!g_ext->channel->SendHello(strings[1])) return;
  g_ext->watch = g_unix_fd_add(fd, G_IO_IN, OnChannelReadable, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
