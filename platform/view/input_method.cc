/*
 * Forwards WebKit's input method calls to a GTK context, `im`, and emits that context's signals
 * again under WebKit's names. Keys and focus gains first make sure that `im` has the toplevel's
 * current window. The text around the cursor is pushed by WebKit, kept here, and given again when
 * the module asks for it. The toplevel is set only after construction, so NewInputMethod has to
 * finish before a key or focus call arrives.
 */
#include "platform/view/input_method.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

// GObject allocates this as zeroed memory and runs no C++ constructors, so the string is held by
// pointer, made in init and deleted in Finalize. The parent has to stay the first member: the
// casts between the two types rely on it.
struct ZlInputMethod {
  WebKitInputMethodContext parent;
  GtkIMContext* im;
  GtkWidget* toplevel;  // outlives the web view and so this context
  GdkWindow* client_window;  // what `im` was last given; never dereferenced
  std::string* surrounding;
  // A byte offset into `surrounding`, the unit both WebKit and GTK use here.
  int surrounding_cursor;
};

struct ZlInputMethodClass {
  WebKitInputMethodContextClass parent_class;
};

// Generates zl_input_method_get_type and zl_input_method_parent_class, and expects the init and
// class_init functions below under exactly these names.
G_DEFINE_TYPE(ZlInputMethod, zl_input_method, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

ZlInputMethod* Self(WebKitInputMethodContext* c) { return reinterpret_cast<ZlInputMethod*>(c); }

// Only when the window has changed: the xim module destroys its input
// context on every call, and the server drops the composition with it.
void EnsureClientWindow(ZlInputMethod* self) {
  // Null until the toplevel is realized; nothing is recorded then, so the next key or focus gain
  // tries again.
  GdkWindow* gw = gtk_widget_get_window(self->toplevel);
  if (!gw || gw == self->client_window) return;
  self->client_window = gw;
  gtk_im_context_set_client_window(self->im, gw);
}

// WebKit may pass null for a result it does not want. The text and the underline list handed out
// belong to the caller; the module's own attributes are dropped.
void GetPreedit(WebKitInputMethodContext* c, gchar** text, GList** underlines, guint* cursor) {
  gchar* s = nullptr;
  PangoAttrList* attrs = nullptr;
  gint at = 0;
  gtk_im_context_get_preedit_string(Self(c)->im, &s, &attrs, &at);
  if (underlines) {
    *underlines = nullptr;
    // Underline offsets count characters, not bytes: three kana take 9 bytes in UTF-8 but end at
    // 3. An empty composition gets no underline.
    if (s && *s)  // the whole composition, underlined as one
      *underlines = g_list_append(nullptr, webkit_input_method_underline_new(0, guint(g_utf8_strlen(s, -1))));
  }
  if (attrs) pango_attr_list_unref(attrs);
  if (cursor) *cursor = guint(at);
  if (text) *text = s;
  else g_free(s);
}

// TRUE means the module took the key. The window is checked here as well as on focus, because the
// toplevel may have been realized anew since the last focus gain.
gboolean FilterKey(WebKitInputMethodContext* c, GdkEventKey* key) {
  EnsureClientWindow(Self(c));
  return gtk_im_context_filter_keypress(Self(c)->im, key);
}

void FocusIn(WebKitInputMethodContext* c) {
  EnsureClientWindow(Self(c));
  gtk_im_context_focus_in(Self(c)->im);
}

void FocusOut(WebKitInputMethodContext* c) { gtk_im_context_focus_out(Self(c)->im); }

void CursorArea(WebKitInputMethodContext* c, int x, int y, int width, int height) {
  GdkRectangle r = {x, y, width, height};  // the web view lies at the toplevel's 0, 0
  gtk_im_context_set_cursor_location(Self(c)->im, &r);
}

// Keeps a copy, because the module may ask for the text long after this call has returned. The
// selection's other end, the last parameter, is not used: GTK's call takes only a cursor.
void Surrounding(WebKitInputMethodContext* c, const gchar* text, guint length, guint cursor, guint) {
  ZlInputMethod* self = Self(c);
  self->surrounding->assign(text ? text : "", text ? length : 0);
  self->surrounding_cursor = int(cursor);
  gtk_im_context_set_surrounding(self->im, self->surrounding->data(), int(self->surrounding->size()),
                                 self->surrounding_cursor);
}

void Reset(WebKitInputMethodContext* c) { gtk_im_context_reset(Self(c)->im); }

void EnablePreedit(WebKitInputMethodContext* c, gboolean on) { gtk_im_context_set_use_preedit(Self(c)->im, on); }

GtkInputPurpose PurposeOf(WebKitInputPurpose p) {
  switch (p) {
    case WEBKIT_INPUT_PURPOSE_DIGITS: return GTK_INPUT_PURPOSE_DIGITS;
    case WEBKIT_INPUT_PURPOSE_NUMBER: return GTK_INPUT_PURPOSE_NUMBER;
    case WEBKIT_INPUT_PURPOSE_PHONE: return GTK_INPUT_PURPOSE_PHONE;
    case WEBKIT_INPUT_PURPOSE_URL: return GTK_INPUT_PURPOSE_URL;
    case WEBKIT_INPUT_PURPOSE_EMAIL: return GTK_INPUT_PURPOSE_EMAIL;
    case WEBKIT_INPUT_PURPOSE_PASSWORD: return GTK_INPUT_PURPOSE_PASSWORD;  // input methods stay out of it
    default: return GTK_INPUT_PURPOSE_FREE_FORM;
  }
}

// Translated flag by flag: the two enums give different bits to hints of the same name, so a plain
// cast would set the wrong ones.
GtkInputHints HintsOf(WebKitInputHints h) {
  unsigned g = GTK_INPUT_HINT_NONE;
  if (h & WEBKIT_INPUT_HINT_SPELLCHECK) g |= GTK_INPUT_HINT_SPELLCHECK;
  if (h & WEBKIT_INPUT_HINT_LOWERCASE) g |= GTK_INPUT_HINT_LOWERCASE;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_CHARS) g |= GTK_INPUT_HINT_UPPERCASE_CHARS;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_WORDS) g |= GTK_INPUT_HINT_UPPERCASE_WORDS;
  if (h & WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES) g |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
  if (h & WEBKIT_INPUT_HINT_INHIBIT_OSK) g |= GTK_INPUT_HINT_INHIBIT_OSK;
  return GtkInputHints(g);
}

// Serves both notify signals and writes both properties each time, whichever of them changed.
void OnNotify(GObject* object, GParamSpec*, gpointer) {
  auto* c = WEBKIT_INPUT_METHOD_CONTEXT(object);
  GtkIMContext* im = Self(c)->im;
  g_object_set(im, "input-purpose", PurposeOf(webkit_input_method_context_get_input_purpose(c)), "input-hints",
               HintsOf(webkit_input_method_context_get_input_hints(c)), nullptr);
}

void zl_input_method_init(ZlInputMethod* self) {
  self->im = gtk_im_multicontext_new();
  self->toplevel = nullptr;
  self->client_window = nullptr;
  self->surrounding = new std::string;
  self->surrounding_cursor = 0;
  auto* c = WEBKIT_INPUT_METHOD_CONTEXT(self);
  // Swapped, so the handler gets the WebKit context as its first argument instead of `im`. The
  // names differ between the two sides: start becomes started, and end becomes finished.
  g_signal_connect_swapped(self->im, "preedit-start", G_CALLBACK(+[](gpointer s) {
                             g_signal_emit_by_name(s, "preedit-started");
                           }), c);
  g_signal_connect_swapped(self->im, "preedit-changed", G_CALLBACK(+[](gpointer s) {
                             g_signal_emit_by_name(s, "preedit-changed");
                           }), c);
  g_signal_connect_swapped(self->im, "preedit-end", G_CALLBACK(+[](gpointer s) {
                             g_signal_emit_by_name(s, "preedit-finished");
                           }), c);
  g_signal_connect(self->im, "commit", G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer s) {
                     g_signal_emit_by_name(s, "committed", text);
                   }), c);
  // Answers from the copy Surrounding made, empty until WebKit has sent some. TRUE tells the
  // module that the text was supplied.
  g_signal_connect(self->im, "retrieve-surrounding", G_CALLBACK(+[](GtkIMContext* im, gpointer s) -> gboolean {
                     ZlInputMethod* me = static_cast<ZlInputMethod*>(s);
                     gtk_im_context_set_surrounding(im, me->surrounding->data(), int(me->surrounding->size()),
                                                    me->surrounding_cursor);
                     return TRUE;
                   }), self);
  // The offset is relative to the cursor and may be negative, so only the count becomes unsigned.
  // Both are in characters on either side.
  g_signal_connect(self->im, "delete-surrounding", G_CALLBACK(+[](GtkIMContext*, gint offset, gint n, gpointer s) -> gboolean {
                     g_signal_emit_by_name(s, "delete-surrounding", offset, guint(n));
                     return TRUE;
                   }), c);
  g_signal_connect(self, "notify::input-purpose", G_CALLBACK(OnNotify), nullptr);
  g_signal_connect(self, "notify::input-hints", G_CALLBACK(OnNotify), nullptr);
}

void Finalize(GObject* object) {
  ZlInputMethod* self = reinterpret_cast<ZlInputMethod*>(object);
  gtk_im_context_set_client_window(self->im, nullptr);
  // `c` and `self` were the same pointer when connected, so this one call drops all the handlers.
  // It comes before the unref, since `im` would call into freed memory if something else still
  // held it.
  g_signal_handlers_disconnect_by_data(self->im, self);
  g_object_unref(self->im);
  delete self->surrounding;
  // Last, as the parent's finalize tears down the instance whose fields are used above.
  G_OBJECT_CLASS(zl_input_method_parent_class)->finalize(object);
}

void zl_input_method_class_init(ZlInputMethodClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  WebKitInputMethodContextClass* c = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
  c->get_preedit = GetPreedit;
  c->filter_key_event = FilterKey;
  c->notify_focus_in = FocusIn;
  c->notify_focus_out = FocusOut;
  c->notify_cursor_area = CursorArea;
  c->notify_surrounding = Surrounding;
  c->reset = Reset;
  c->set_enable_preedit = EnablePreedit;
}

}  // namespace

namespace platform {

void* NewInputMethod(void* toplevel) {
  // Runs zl_input_method_init, which leaves the toplevel null; EnsureClientWindow needs it set.
  auto* self = static_cast<ZlInputMethod*>(g_object_new(zl_input_method_get_type(), nullptr));
  self->toplevel = GTK_WIDGET(toplevel);
  // Tied to `self`, because the toplevel outlives it: the handler goes when the context does.
  g_signal_connect_object(self->toplevel, "unrealize", G_CALLBACK(+[](ZlInputMethod* me) {
                            // Forgotten as well as withdrawn: a later window could be allocated at
                            // the same address, and EnsureClientWindow would take it for one
                            // already given.
                            me->client_window = nullptr;
                            gtk_im_context_set_client_window(me->im, nullptr);
                          }), self, G_CONNECT_SWAPPED);
  return self;
}

}  // namespace platform
