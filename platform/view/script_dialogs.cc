/*
 * Shows the page's script dialogs as modal GTK message boxes. OnScriptDialog builds the box and
 * returns at once while the page's script waits; a heap-allocated Pending carries the dialog to
 * OnResponse, which passes the answer back, closes the dialog and frees what was kept.
 */
#include "platform/view/script_dialogs.h"

#include "platform/view/message_box.h"

namespace platform {

namespace {

struct Pending {
  WebKitScriptDialog* dialog;
  GtkWidget* entry;  // prompt only
};

// Escape or closing the box arrives here too, with a response other than OK, so it counts as a
// refusal.
void OnResponse(GtkDialog* box, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: webkit_script_dialog_confirm_set_confirmed(pending->dialog, ok); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset on Cancel, so that the page's prompt() yields null; OK on an empty entry yields
      // an empty string instead.
      if (ok) webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
      break;
    default: break;
  }
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Not run inside the signal: the box is answered later, from the loop.
gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer owner) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;  // the engine's own
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The message is the page's text, hence the "%s": "50% done" would otherwise be read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(static_cast<GtkWindow*>(owner), GTK_DIALOG_MODAL,
                                          question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_OTHER,
                                          question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), WindowTitle().c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The reference keeps the dialog open after this handler returns; without it WebKit would close
  // it unanswered.
  auto* pending = new Pending{webkit_script_dialog_ref(dialog), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(pending->entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), pending->entry, FALSE, FALSE, 0);
    gtk_widget_show(pending->entry);
  }
  g_signal_connect(box, "response", G_CALLBACK(OnResponse), pending);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void InstallScriptDialogs(WebKitWebView* web, GtkWindow* owner) {
  g_signal_connect(web, "script-dialog", G_CALLBACK(OnScriptDialog), owner);
}

}  // namespace platform
