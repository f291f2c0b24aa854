#include "platform/view/message_box.h"

#include <gtk/gtk.h>

#include "platform/os/display_name.h"
#include "platform/os/text.h"
#include "zl_brand.h"

namespace platform {
namespace {
GtkWindow* g_owner = nullptr;
}  // namespace

std::string WindowTitle() {
  if (*ZL_BRAND_DISPLAY_NAME) return ZL_BRAND_DISPLAY_NAME;
  // A copy under another file name goes by that name, as in its log lines.
  std::string name = DisplayName();
  return name == ZL_BRAND_EXECUTABLE_NAME ? ZL_BRAND_TITLE : name;
}

void SetMessageBoxOwner(void* gtk_window) { g_owner = static_cast<GtkWindow*>(gtk_window); }

void MessageBox(const std::string& text, BoxIcon icon) {
  std::string utf8 = ThroughLocale(text);  // made valid; "?" only where the set cannot hold it
  GtkWidget* dialog = gtk_message_dialog_new(
      g_owner, GTK_DIALOG_MODAL, icon == BoxIcon::kStop ? GTK_MESSAGE_ERROR
      : icon == BoxIcon::kNone ? GTK_MESSAGE_OTHER : GTK_MESSAGE_WARNING,
      GTK_BUTTONS_OK, "%s", utf8.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), WindowTitle().c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace platform
