#include "webext/console.h"

#include <cstring>

#include "platform/view/page_messages.h"
#include "webext/console_js.h"
#include "webext/installer.h"

// WebKitWebPage::console-message-sent (deprecated in this API version since
// 2.40, still emitted in 2.50) gives the network's and security's messages.
// It gives no console API message and no uncaught error, though: WebKit
// keeps those from it in an ephemeral session, which the page view is. So
// console.js copies those from inside the page.
namespace {

void Send(WebKitWebPage* page, const char* source, const char* level, unsigned line, const char* script,
          const char* text) {
  GVariant* params = g_variant_new(platform::kConsoleUserMessageType, source, level, line, script, text);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(platform::kConsoleUserMessage, params), nullptr,
                                       nullptr, nullptr);
}

const char* SourceName(WebKitConsoleMessageSource source) {
  switch (source) {
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT: return "javascript";
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_NETWORK: return "network";
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API: return "console";
    case WEBKIT_CONSOLE_MESSAGE_SOURCE_SECURITY: return "security";
    default: return "other";
  }
}

const char* LevelName(WebKitConsoleMessageLevel level) {
  switch (level) {
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_INFO: return "info";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING: return "warning";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR: return "error";
    case WEBKIT_CONSOLE_MESSAGE_LEVEL_DEBUG: return "debug";
    default: return "log";
  }
}

void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  WebKitConsoleMessageSource source = webkit_console_message_get_source(message);
  // Should a later WebKit pass these on, console.js has them already.
  if (source == WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API || source == WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT) return;
  const char* text = webkit_console_message_get_text(message);
  const char* script = webkit_console_message_get_source_id(message);
  Send(page, SourceName(source), LevelName(webkit_console_message_get_level(message)),
       webkit_console_message_get_line(message), script ? script : "", text ? text : "");
}

// send(source, level, text, script, line) of console.js.
void SendFromPage(GPtrArray* args, gpointer page) {
  if (args->len != 5) return;
  g_autofree char* source = jsc_value_to_string(JSC_VALUE(args->pdata[0]));
  g_autofree char* level = jsc_value_to_string(JSC_VALUE(args->pdata[1]));
  g_autofree char* text = jsc_value_to_string(JSC_VALUE(args->pdata[2]));
  g_autofree char* script = jsc_value_to_string(JSC_VALUE(args->pdata[3]));
  int32_t line = jsc_value_to_int32(JSC_VALUE(args->pdata[4]));
  Send(static_cast<WebKitWebPage*>(page), source ? source : "", level ? level : "", line > 0 ? unsigned(line) : 0,
       script ? script : "", text ? text : "");
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
}

}  // namespace

void CopyPageConsole(JSCContext* context, WebKitWebPage* page) {
  g_autoptr(JSCValue) send =
      jsc_value_new_function_variadic(context, "send", G_CALLBACK(SendFromPage), page, nullptr, G_TYPE_NONE);
  RunInstaller(context, kConsoleJs, strlen(kConsoleJs), "zumra://console.js", send, "console copy");
}

void ForwardConsoleMessages(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
