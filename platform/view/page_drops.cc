#include "platform/view/page_drops.h"

#include <string>
#include <utility>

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

struct Drops {
  std::function<void(const std::vector<std::string>&)> dropped;
  std::vector<std::string> file_uris;  // of the drag over the view now
};

// Runs before the engine's own handler, as the drag enters and moves: the
// page has the addresses before it hears the drop.
void OnDragData(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                gpointer self) {
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  if (!uris || !uris[0]) return;
  auto* drops = static_cast<Drops*>(self);
  // A drag the page started carries what the page wrote: no file of it is
  // the player's choice.
  const bool ours = gtk_drag_get_source_widget(context) != nullptr;
  drops->file_uris.clear();
  std::string list;
  for (char** u = uris; *u; ++u) {
    list += (list.empty() ? "" : ",") + JsonString(*u);
    if (!ours && g_str_has_prefix(*u, "file:///")) drops->file_uris.push_back(*u);
  }
  std::string script = "globalThis[Symbol.for('zumra.dropUris')]?.([" + list + "]);";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean OnDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
  auto* drops = static_cast<Drops*>(self);
  // Also when the page's own drag brought no data along the way: what an
  // earlier drag carried over the window without dropping is not given.
  if (gtk_drag_get_source_widget(context) == nullptr && !drops->file_uris.empty() && drops->dropped)
    drops->dropped(drops->file_uris);
  drops->file_uris.clear();
  return FALSE;  // the engine's own drop goes on
}

}  // namespace

void InstallDropRules(WebKitWebView* web, std::function<void(const std::vector<std::string>& file_uris)> dropped) {
  WebKitUserScript* rules = webkit_user_script_new(kPageDropJs, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web), rules);
  webkit_user_script_unref(rules);
  auto* drops = new Drops{std::move(dropped), {}};
  g_signal_connect(web, "drag-data-received", G_CALLBACK(OnDragData), drops);
  g_signal_connect(web, "drag-drop", G_CALLBACK(OnDrop), drops);
  g_object_set_data_full(G_OBJECT(web), "zumra-drops", drops, [](gpointer p) { delete static_cast<Drops*>(p); });
}

}  // namespace platform
