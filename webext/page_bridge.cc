#include "webext/page_bridge.h"

#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bridge/closest_name.h"
#include "bridge/method_table.h"
#include "bridge/page_text.h"
#include "platform/os/local_socket.h"
#include "webext/compat_js.h"
#include "webext/console.h"
#include "webext/external_js.h"
#include "webext/installer.h"
#include "webext/parser_marks.h"

namespace webext {
namespace {

using bridge::InvokeStatus;
using bridge::Message;
using bridge::Type;
using bridge::Value;

bool IsUnder(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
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
JSValueRef MakeSmallString(JSContextRef ctx, const std::string& text) {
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

}  // namespace

// Above this size a text is made into a script string by JSC's own UTF-8
// reader, which checks and copies an ASCII text in one pass and never goes
// through a UTF-16 temporary; below it the plain C call costs less.
constexpr size_t kLargeTextBytes = 1024;

JSValueRef PageBridge::MakeString(JSContextRef ctx, const std::string& text) {
  if (text.size() < kLargeTextBytes) return MakeSmallString(ctx, text);
  return MakeLargeString(ctx, text);
}

JSValueRef PageBridge::MakeLargeString(JSContextRef ctx, std::string_view text) {
  if (!holder_js_ || JSContextGetGlobalContext(ctx) != js_) return MakeSmallString(ctx, std::string(text));
  g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
  g_autoptr(JSCValue) made = jsc_value_new_string_from_bytes(context_, bytes);
  // The GLib interface's value reaches the C one through the holder's slot,
  // emptied again at once: the caller's stack keeps the string alive.
  jsc_value_object_set_property(holder_, "t", made);
  JSValueRef value = JSObjectGetProperty(js_, holder_js_, slot_, nullptr);
  JSObjectSetProperty(js_, holder_js_, slot_, JSValueMakeUndefined(js_), 0, nullptr);
  return value ? value : JSValueMakeString(js_, JsString("").ref);
}

JSValueRef PageBridge::ToJs(JSContextRef ctx, const Value& v) {
  switch (v.type) {
    case Type::kString: return MakeString(ctx, v.text);
    case Type::kNumber: return JSValueMakeNumber(ctx, v.number);
    case Type::kBool: return JSValueMakeBoolean(ctx, v.boolean);
    case Type::kNull: break;
  }
  return JSValueMakeNull(ctx);
}

namespace {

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
// A large text's buffer is made at its number of units, the size it has
// when ASCII, as most large texts are; only the rest from its first other
// unit is counted, to grow the buffer to its size. A small text gets the
// most it can take.
constexpr size_t kCountedTextUnits = 4096;
size_t TextRoom(JSStringRef s) { return bridge::MaxPageTextBytes(JSStringGetLength(s)); }
size_t WriteText(JSStringRef s, char* out) {
  const size_t n = JSStringGetLength(s);
  return n ? bridge::WritePageText(JSStringGetCharactersPtr(s), n, out) : 0;
}

// A text into a call's frame.
void WriteArgument(JSStringRef s, bridge::CallWriter& call) {
  const size_t n = JSStringGetLength(s);
  if (n <= kCountedTextUnits) return call.EndString(WriteText(s, call.BeginString(TextRoom(s))));
  const uint16_t* units = JSStringGetCharactersPtr(s);
  char* at = call.BeginString(n);
  const size_t ascii = bridge::WritePageAscii(units, n, at);
  if (ascii == n || units[ascii] == 0) return call.EndString(ascii);
  const size_t rest = bridge::PageTextBytes(units + ascii, n - ascii);
  at = call.GrowString(ascii, ascii + rest);
  call.EndString(ascii + bridge::WritePageText(units + ascii, n - ascii, at + ascii));
}

// The script's text of a value (its toString), written into `out`'s
// storage; empty where that throws.
std::string TextOf(JSContextRef ctx, JSValueRef v, std::string out = {}) {
  out.clear();
  JSValueRef exception = nullptr;
  JsString s(JSValueToStringCopy(ctx, v, &exception));
  if (!s.ref || exception) return out;
  const size_t n = JSStringGetLength(s.ref);
  if (n <= kCountedTextUnits) {
    out.resize(TextRoom(s.ref));
    out.resize(WriteText(s.ref, out.data()));
    return out;
  }
  const uint16_t* units = JSStringGetCharactersPtr(s.ref);
  out.resize(n);
  const size_t ascii = bridge::WritePageAscii(units, n, out.data());
  if (ascii == n || units[ascii] == 0) {
    out.resize(ascii);
    return out;
  }
  out.resize(ascii + bridge::PageTextBytes(units + ascii, n - ascii));
  bridge::WritePageText(units + ascii, n - ascii, out.data() + ascii);
  return out;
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

}  // namespace

PageBridge* PageBridge::calls_to_ = nullptr;

std::unique_ptr<PageBridge> PageBridge::Connect(WebKitWebPage* page, const bridge::StartupData& data) {
  int fd = platform::ConnectPrivate(data.channel_address).value_or(-1);
  if (fd < 0) {
    g_printerr("zumra-launcher: the page extension cannot reach the launcher\n");
    return nullptr;
  }
  std::unique_ptr<PageBridge> made(new PageBridge(page, data.html_dir));
  made->web_secret_ = data.web_secret;
  made->dev_origin_ = data.dev_origin;
  PageBridge* self = made.get();
  self->channel_ = std::make_unique<bridge::PageEndpoint>(
      fd, [self](const std::string& name, const std::string& text) { return self->RunFunction(name, text); });
  self->channel_->on_deferred = [self] { self->deferred_.Schedule(); };
  self->channel_->LeaveResultsInPlace(kLargeTextBytes);
  self->channel_->on_slice_ended = [self] { self->PauseChannel(); };
  if (!self->channel_->SendHello(data.token)) return nullptr;
  self->watch_.Start(fd);
  self->cleared_handler_ = g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                                            G_CALLBACK(OnWindowObjectCleared), self);
  calls_to_ = self;
  return made;
}

PageBridge::PageBridge(WebKitWebPage* page, const std::string& html_dir)
    : page_(page),
      slot_(JSStringCreateWithUTF8CString("t")),
      deferred_(G_PRIORITY_DEFAULT_IDLE, [this] { channel_->RunDeferred(); }),
      run_ended_(G_PRIORITY_DEFAULT,
                 [this] {
                   if (channel_->alive()) channel_->SendRunEnded();
                 }),
      watch_([this] { return OnChannelReadable(); }),
      resume_soon_(kResumePriority,
                   [this] {
                     resume_late_.Cancel();
                     ResumeChannel();
                   }),
      resume_late_([this] {
        resume_soon_.Cancel();
        ResumeChannel();
      }) {
  char real[PATH_MAX];
  if (realpath(html_dir.c_str(), real)) html_real_ = real;
  g_autofree char* canonical = g_canonicalize_filename(html_dir.c_str(), "/");
  html_dir_ = canonical;
  // Addressed inside the folder, like the page's own files, so an error the
  // layer cannot place at the page's call still reaches onerror in full.
  g_autofree char* html_uri = g_filename_to_uri(html_dir.c_str(), nullptr, nullptr);
  compat_uri_ = std::string(html_uri ? html_uri : "zumra:") + "/zumra-launcher-compat.js";
}

PageBridge::~PageBridge() {
  JSStringRelease(slot_);
  if (cleared_handler_) g_signal_handler_disconnect(webkit_script_world_get_default(), cleared_handler_);
  if (calls_to_ == this) calls_to_ = nullptr;
  ForgetDocument();
}

bool PageBridge::IsTrusted(const char* uri) const {
  if (!uri) return false;
  const std::string& dev = dev_origin_;
  if (!dev.empty() && strncmp(uri, dev.c_str(), dev.size()) == 0 && strchr("/?#", uri[dev.size()]))
    return true;  // the host checked it is a loopback address, under ZUMRA_DEV
  if (html_dir_.empty() || html_real_.empty()) return false;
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
  return IsUnder(written, html_dir_) && realpath(path, real) && IsUnder(real, html_real_);
}

bool PageBridge::PlainMarkup(const char* uri) const {
  if (!uri || !g_str_has_prefix(uri, "file:")) return false;  // a dev server's: not known
  std::string file(uri, strcspn(uri, "?#"));
  g_autofree char* path = g_filename_from_uri(file.c_str(), nullptr, nullptr);
  GMappedFile* mapped = path ? g_mapped_file_new(path, FALSE, nullptr) : nullptr;
  if (!mapped) return false;
  const char* bytes = g_mapped_file_get_contents(mapped);
  const bool plain = !MayNeedParserWatch(std::string_view(bytes ? bytes : "", g_mapped_file_get_length(mapped)));
  g_mapped_file_unref(mapped);
  return plain;
}

void PageBridge::ForgetDocument() {
  missing_.clear();
  if (holder_js_) JSValueUnprotect(js_, holder_js_);
  holder_js_ = nullptr;
  g_clear_object(&holder_);
  g_clear_object(&context_);
  if (js_) JSGlobalContextRelease(js_);
  js_ = nullptr;
}

void PageBridge::OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                       gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  if (page != self->page_ || !webkit_frame_is_main_frame(frame)) return;
  self->ForgetDocument();
  if (!self->IsTrusted(webkit_frame_get_uri(frame))) return;
  self->context_ = webkit_frame_get_js_context_for_script_world(frame, world);
  // The C interface of the same context: no wrapper objects per call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  self->js_ = JSGlobalContextRetain(webkit_frame_get_javascript_context_for_script_world(frame, world));
  G_GNUC_END_IGNORE_DEPRECATIONS
  self->MakeHolder();
  CopyPageConsole(self->context_, page);
  self->InstallExternal();
  self->InstallCompat(webkit_frame_get_uri(frame));
}

// An object both interfaces hold, before the page's first script: on the
// global object only for as long as the C interface takes it.
void PageBridge::MakeHolder() {
  static const char kName[] = "__zumra_launcher_holder";
  holder_ = jsc_value_new_object(context_, nullptr, nullptr);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context_);
  jsc_value_object_set_property(global, kName, holder_);
  JSObjectRef g = JSContextGetGlobalObject(js_);
  JsString name(kName);
  JSValueRef held = JSObjectGetProperty(js_, g, name.ref, nullptr);
  JSObjectDeleteProperty(js_, g, name.ref, nullptr);
  if (!held || !JSValueIsObject(js_, held)) {
    g_clear_object(&holder_);
    return;
  }
  holder_js_ = JSObjectRef(held);
  JSValueProtect(js_, holder_js_);
}

void PageBridge::InstallExternal() {
  JSGlobalContextRef ctx = js_;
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
JSCValue* PageBridge::Raise(GPtrArray* args, gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  JSCContext* ctx = jsc_context_get_current();
  if (args->len < 2) return nullptr;
  g_autofree char* message = jsc_value_to_string(JSC_VALUE(args->pdata[1]));
  g_autoptr(JSCValue) error =
      jsc_value_constructor_call(JSC_VALUE(args->pdata[0]), G_TYPE_STRING, message, G_TYPE_NONE);
  // The exception this leaves pending is thrown to the caller when we return.
  static const char kThrow[] = "(function (e) { throw e; })";
  g_autoptr(JSCValue) thrower =
      jsc_context_evaluate_with_source_uri(ctx, kThrow, gssize(sizeof kThrow - 1), self->compat_uri_.c_str(), 1);
  g_autoptr(JSCValue) unused = jsc_value_function_call(thrower, JSC_TYPE_VALUE, error, G_TYPE_NONE);
  return nullptr;
}

// What pages written for the older engine expect (attachEvent, setCapture,
// <script for event>, ...), before the page's first script.
void PageBridge::InstallCompat(const char* uri) {
  g_autoptr(JSCValue) raise =
      jsc_value_new_function_variadic(context_, "raise", G_CALLBACK(Raise), this, nullptr, JSC_TYPE_VALUE);
  // The layer watches the parse of the whole document only where its file
  // can hold what needs that watch; read here, the bytes are not copied
  // into the page.
  if (PlainMarkup(uri)) {
    g_autoptr(JSCValue) yes = jsc_value_new_boolean(context_, TRUE);
    jsc_value_object_set_property(raise, "plainMarkup", yes);
  }
  // Only the trusted top document's layer learns the secret of the view's
  // zumra-web: addresses; the layer takes it off at once.
  if (!web_secret_.empty()) {
    g_autoptr(JSCValue) secret = jsc_value_new_string(context_, web_secret_.c_str());
    jsc_value_object_set_property(raise, "webSecret", secret);
  }
  RunInstaller(context_, kCompatJs, kCompatJsSize, compat_uri_.c_str(), raise, "compatibility layer");
}

// The native half of every external method: (id, converted arguments...).
// Each text goes from the script's string into the call's frame in one
// conversion.
JSValueRef PageBridge::NativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                  JSValueRef* exception) {
  PageBridge* self = calls_to_;
  bridge::PageEndpoint* channel = self ? self->channel_.get() : nullptr;
  if (argc == 0 || !channel || !channel->alive()) {
    *exception = MakeError(ctx, "the launcher is not running");
    return nullptr;
  }
  const int id = ToInt32(JSValueToNumber(ctx, argv[0], nullptr));
  bridge::CallWriter call = channel->StartCall(id, unsigned(argc - 1));
  for (size_t i = 1; i < argc; ++i) {
    JSValueRef a = argv[i];
    if (JSValueIsString(ctx, a)) {
      JsString s(JSValueToStringCopy(ctx, a, nullptr));
      if (!s.ref) {
        call.String("");
        continue;
      }
      WriteArgument(s.ref, call);
    } else if (JSValueIsBoolean(ctx, a)) {
      call.Bool(JSValueToBoolean(ctx, a));
    } else {
      call.Number(ToInt32(JSValueToNumber(ctx, a, nullptr)));
    }
  }
  Message result;
  const bool answered = channel->FinishCall(call, &result);
  // The loop is idle again only once this script run has returned.
  if (answered && !channel->serving()) self->run_ended_.Schedule();
  if (!answered) {
    *exception = MakeError(ctx, "the launcher has ended");
    return nullptr;
  }
  if (!result.ok) {
    *exception = MakeError(ctx, result.text.c_str());
    return nullptr;
  }
  // A large string result is made from where it arrived, in the channel's
  // buffer, with nothing read meanwhile.
  const std::string_view text = channel->ResultText(result);
  JSValueRef value = result.value.type == Type::kString && result.value.text.empty() && !text.empty()
                         ? self->MakeLargeString(ctx, text)
                         : self->ToJs(ctx, result.value);
  channel->Recycle(std::move(result));
  return value;
}

// The page's own global functions: enumerable properties of the global
// object (the engine's own constructors are not enumerable).
std::vector<std::string> PageBridge::GlobalFunctionNames(JSContextRef ctx) {
  std::vector<std::string> names;
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSPropertyNameArrayRef all = JSObjectCopyPropertyNames(ctx, global);
  for (size_t i = 0, n = JSPropertyNameArrayGetCount(all); i < n; ++i) {
    JSStringRef key = JSPropertyNameArrayGetNameAtIndex(all, i);
    JSValueRef v = JSObjectGetProperty(ctx, global, key, nullptr);
    if (!v || !JSValueIsObject(ctx, v) || !JSObjectIsFunction(ctx, JSObjectRef(v))) continue;
    std::string utf8(JSStringGetMaximumUTF8CStringSize(key), '\0');
    utf8.resize(JSStringGetUTF8CString(key, utf8.data(), utf8.size()) - 1);
    names.push_back(std::move(utf8));
  }
  JSPropertyNameArrayRelease(all);
  return names;
}

// Runs the page's global function `name` with one text.
bridge::PageEndpoint::Outcome PageBridge::RunFunction(const std::string& name, const std::string& text) {
  JSGlobalContextRef ctx = js_;
  if (!ctx) return {InvokeStatus::kNoDocument, ""};
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef fn = JSObjectGetProperty(ctx, global, JsString(name.c_str()).ref, nullptr);
  if (!(fn && JSValueIsObject(ctx, fn) && JSObjectIsFunction(ctx, JSObjectRef(fn))) && IsIdentifier(name)) {
    // let/const globals are not properties of the global object.
    const std::string probe = "typeof " + name + " === 'function' ? " + name + " : undefined";
    fn = JSEvaluateScript(ctx, JsString(probe.c_str()).ref, nullptr, nullptr, 1, nullptr);
  }
  if (!fn || !JSValueIsObject(ctx, fn) || !JSObjectIsFunction(ctx, JSObjectRef(fn))) {
    // The first miss of a name in a document says which function the page
    // may have meant, for the host's log line.
    if (!missing_.insert(name).second) return {InvokeStatus::kNoFunction, ""};
    return {InvokeStatus::kNoFunction, bridge::ClosestName(name, GlobalFunctionNames(ctx))};
  }
  JSValueRef arg = MakeString(ctx, text);
  JSValueRef thrown = nullptr;
  JSValueRef r = JSObjectCallAsFunction(ctx, JSObjectRef(fn), nullptr, 1, &arg, &thrown);
  if (thrown) return {InvokeStatus::kScriptError, Description(ctx, thrown)};
  if (!r || JSValueIsUndefined(ctx, r) || JSValueIsNull(ctx, r)) return {InvokeStatus::kOk, ""};
  if (JSValueIsBoolean(ctx, r)) return {InvokeStatus::kOk, JSValueToBoolean(ctx, r) ? "-1" : "0"};
  return {InvokeStatus::kOk, TextOf(ctx, r, channel_->TakeSpare())};
}

// The watch goes on unless the host is gone or the slice just served paused it.
bool PageBridge::OnChannelReadable() { return channel_->OnReadable() && !resume_soon_.pending(); }

// A flood of deliveries keeps the channel readable: between slices, the
// watch pauses until the loop is idle, so that input and painting, whose
// sources may rank below it, take their turn.
void PageBridge::PauseChannel() {
  if (resume_soon_.pending()) return;
  resume_soon_.Schedule();
  resume_late_.Start(kResumeLateMs);
}

// The end of a pause: the channel is watched again, and served at once.
void PageBridge::ResumeChannel() {
  if (!channel_->OnReadable()) return;
  if (!resume_soon_.pending()) watch_.Start(channel_->fd());  // unless it paused again
}

}  // namespace webext
