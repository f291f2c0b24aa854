#include "platform/view/page_drops.h"

#include <string>

#include "platform/view/page_drop_js.h"

namespace platform {

namespace {

std::string JsonString(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Runs before the engine's own handler, as the drag enters and moves: the
// page has the addresses before it hears the drop.
void OnDragData(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  if (!uris || !uris[0]) return;
  std::string list;
  for (char** u = uris; *u; ++u) list += (list.empty() ? "" : ",") + JsonString(*u);
  std::string script = "globalThis[Symbol.for('zumra.dropUris')]?.([" + list + "]);";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void InstallDropRules(WebKitWebView* web) {
  WebKitUserScript* rules = webkit_user_script_new(kPageDropJs, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web), rules);
  webkit_user_script_unref(rules);
  g_signal_connect(web, "drag-data-received", G_CALLBACK(OnDragData), nullptr);
}

}  // namespace platform
