// The web-process extension: gives trusted pages window.external and is the
// page's end of the page channel. Runs on the web process's main thread.
#include <glib-unix.h>
#include <gmodule.h>
#include <jsc/jsc.h>
#include <limits.h>
#include <stdlib.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>

#include "bridge/method_table.h"
#include "bridge/page_endpoint.h"
#include "platform/local_socket.h"
#include "webext/compat_js.h"
#include "webext/console.h"
#include "webext/external_js.h"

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
  JSCContext* context = nullptr;  // the trusted main frame's, or null
  guint idle = 0;
  guint run_end = 0;  // RUN_ENDED waits for the loop to be idle
};

Extension* g_ext = nullptr;

bool IsUnder(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

bool IsTrusted(const char* uri) {
  if (!uri || g_ext->html_dir.empty() || g_ext->html_real.empty()) return false;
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

// A JS string of UTF-8 text that may hold NULs. JSC copies the bytes and
// leaves them to us.
JSCValue* NewString(JSCContext* ctx, const std::string& text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  return jsc_value_new_string_from_bytes(ctx, bytes);
}

JSCValue* ToJs(JSCContext* ctx, const Value& v) {
  switch (v.type) {
    case Type::kString: return NewString(ctx, v.text);
    case Type::kNumber: return jsc_value_new_number(ctx, v.number);
    case Type::kBool: return jsc_value_new_boolean(ctx, v.boolean);
    case Type::kNull: break;
  }
  return jsc_value_new_null(ctx);
}

std::string TextOf(JSCValue* v) {
  g_autofree char* s = jsc_value_to_string(v);
  return s ? s : "";
}

gboolean SendRunEnded(gpointer) {
  g_ext->run_end = 0;
  if (g_ext->channel && g_ext->channel->alive()) g_ext->channel->SendRunEnded();
  return G_SOURCE_REMOVE;
}

// The native half of every external method: (id, converted arguments...).
JSCValue* NativeCall(GPtrArray* args, gpointer) {
  JSCContext* ctx = jsc_context_get_current();
  if (args->len == 0 || !g_ext->channel || !g_ext->channel->alive()) {
    jsc_context_throw(ctx, "the launcher is not running");
    return nullptr;
  }
  int id = jsc_value_to_int32(JSC_VALUE(args->pdata[0]));
  std::vector<Value> values;
  values.reserve(args->len - 1);
  for (guint i = 1; i < args->len; ++i) {
    JSCValue* a = JSC_VALUE(args->pdata[i]);
    if (jsc_value_is_string(a)) {
      GBytes* b = jsc_value_to_string_as_bytes(a);
      gsize n = 0;
      const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      values.push_back(Value::String(std::string(d ? d : "", n)));
      g_bytes_unref(b);
    } else if (jsc_value_is_boolean(a)) {
      values.push_back(Value::Bool(jsc_value_to_boolean(a)));
    } else {
      values.push_back(Value::Number(jsc_value_to_int32(a)));
    }
  }
  Message result;
  const bool answered = g_ext->channel->Call(id, values, &result);
  // The loop is idle again only once this script run has returned.
  if (answered && !g_ext->run_end) g_ext->run_end = g_idle_add_full(G_PRIORITY_DEFAULT, SendRunEnded, nullptr, nullptr);
  if (!answered) {
    jsc_context_throw(ctx, "the launcher has ended");
    return nullptr;
  }
  if (!result.ok) {
    jsc_context_throw(ctx, result.text.c_str());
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

// Runs the page's global function `name` with one text.
bridge::PageEndpoint::Outcome RunFunction(const std::string& name, const std::string& text) {
  JSCContext* ctx = g_ext->context;
  if (!ctx) return {InvokeStatus::kNoDocument, ""};
  g_autoptr(JSCValue) global = jsc_context_get_global_object(ctx);
  g_autoptr(JSCValue) fn = jsc_value_object_get_property(global, name.c_str());
  if (!jsc_value_is_function(fn) && IsIdentifier(name)) {
    // let/const globals are not properties of the global object.
    std::string probe = "typeof " + name + " === 'function' ? " + name + " : undefined";
    g_clear_object(&fn);
    fn = jsc_context_evaluate(ctx, probe.c_str(), gssize(probe.size()));
    jsc_context_clear_exception(ctx);
  }
  if (!fn || !jsc_value_is_function(fn)) return {InvokeStatus::kNoFunction, ""};
  jsc_context_clear_exception(ctx);
  g_autoptr(JSCValue) arg = NewString(ctx, text);
  g_autoptr(JSCValue) r = jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    const char* msg = jsc_exception_get_message(e);
    std::string description = msg ? msg : "script error";
    jsc_context_clear_exception(ctx);
    return {InvokeStatus::kScriptError, description};
  }
  if (!r || jsc_value_is_undefined(r) || jsc_value_is_null(r)) return {InvokeStatus::kOk, ""};
  if (jsc_value_is_boolean(r)) return {InvokeStatus::kOk, jsc_value_to_boolean(r) ? "-1" : "0"};
  return {InvokeStatus::kOk, TextOf(r)};
}

void InstallExternal(JSCContext* ctx) {
  g_autoptr(JSCValue) installer =
      jsc_context_evaluate_with_source_uri(ctx, kExternalJs, gssize(strlen(kExternalJs)), "zumra://external.js", 1);
  g_autoptr(JSCValue) native = jsc_value_new_function_variadic(ctx, "call", G_CALLBACK(NativeCall), nullptr,
                                                               nullptr, JSC_TYPE_VALUE);
  GPtrArray* names = g_ptr_array_new();
  GPtrArray* params = g_ptr_array_new();
  for (const bridge::Method& m : bridge::kMethods) {
    g_ptr_array_add(names, const_cast<char*>(m.name));
    g_ptr_array_add(params, const_cast<char*>(m.params));
  }
  g_ptr_array_add(names, nullptr);
  g_ptr_array_add(params, nullptr);
  g_autoptr(JSCValue) jnames = jsc_value_new_array_from_strv(ctx, reinterpret_cast<char**>(names->pdata));
  g_autoptr(JSCValue) jparams = jsc_value_new_array_from_strv(ctx, reinterpret_cast<char**>(params->pdata));
  g_ptr_array_free(names, TRUE);
  g_ptr_array_free(params, TRUE);
  g_autoptr(JSCValue) done =
      jsc_value_function_call(installer, JSC_TYPE_VALUE, native, JSC_TYPE_VALUE, jnames, JSC_TYPE_VALUE, jparams,
                              G_TYPE_INT, int(bridge::kButtonOK), G_TYPE_INT, int(bridge::kButtonCancel), G_TYPE_NONE);
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    g_printerr("zumra-launcher: external object: %s\n", jsc_exception_get_message(e));
    jsc_context_clear_exception(ctx);
  }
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
  g_autoptr(JSCValue) installer =
      jsc_context_evaluate_with_source_uri(ctx, kCompatJs, gssize(kCompatJsSize), g_ext->compat_uri.c_str(), 1);
  if (!jsc_context_get_exception(ctx)) {
    g_autoptr(JSCValue) raise =
        jsc_value_new_function_variadic(ctx, "raise", G_CALLBACK(Raise), nullptr, nullptr, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) done = jsc_value_function_call(installer, JSC_TYPE_VALUE, raise, G_TYPE_NONE);
  }
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    g_printerr("zumra-launcher: compatibility layer: %s\n", jsc_exception_get_message(e));
    jsc_context_clear_exception(ctx);
  }
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_clear_object(&g_ext->context);
  if (!IsTrusted(webkit_frame_get_uri(frame))) return;
  g_ext->context = webkit_frame_get_js_context_for_script_world(frame, world);
  CopyPageConsole(g_ext->context, page);
  InstallExternal(g_ext->context);
  InstallCompat(g_ext->context);
}

gboolean RunDeferred(gpointer) {
  g_ext->idle = 0;
  if (g_ext->channel) g_ext->channel->RunDeferred();
  return G_SOURCE_REMOVE;
}

gboolean OnChannelReadable(gint, GIOCondition, gpointer) {
  if (g_ext->channel && g_ext->channel->OnReadable()) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  g_ext = new Extension;
  ForwardConsoleMessages(extension);
  // Start-up data: address, token, html folder (packed by the host's page view).
  g_autofree const char** strings = g_variant_get_strv(const_cast<GVariant*>(data), nullptr);
  if (!strings || !strings[0] || !strings[1] || !strings[2]) {
    g_printerr("zumra-launcher: the page extension got no start-up data\n");
    return;
  }
  char real[PATH_MAX];
  if (realpath(strings[2], real)) g_ext->html_real = real;
  g_autofree char* html_dir = g_canonicalize_filename(strings[2], "/");
  g_ext->html_dir = html_dir;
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
  if (!g_ext->channel->SendHello(strings[1])) return;
  g_unix_fd_add(fd, G_IO_IN, OnChannelReadable, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
