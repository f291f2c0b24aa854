/*
 * A script injected into each main document posts the meta's content to a native handler, which
 * passes it to `told`. Script and handler are registered in the same script world; otherwise the
 * post would find no handler.
 */
#include "platform/view/page_keys.h"

namespace platform {

namespace {

constexpr char kWorld[] = "zumra-keys";
constexpr char kHandler[] = "launcherKeys";
// The handler's name is written out here and must match kHandler. A document without the meta
// posts '', which replaces what an earlier one said.
constexpr char kScript[] =
    "(() => { const m = document.querySelector('meta[name=\"launcher-keys\" i]');"
    " webkit.messageHandlers.launcherKeys.postMessage(m ? String(m.content) : ''); })();";

using Told = std::function<void(const std::string&)>;

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  (*static_cast<Told*>(data))(text ? text : "");
}

}  // namespace

void WatchPageKeys(WebKitWebView* web, Told told) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
  std::string signal = std::string("script-message-received::") + kHandler;
  // The connection owns the heap copy of `told` and deletes it when the handler is disconnected or
  // the content manager goes.
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(OnMessage), new Told(std::move(told)),
                        [](gpointer data, GClosure*) { delete static_cast<Told*>(data); }, GConnectFlags(0));
}

}  // namespace platform
