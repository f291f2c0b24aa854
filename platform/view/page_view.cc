#include "platform/view/page_view.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/display_name.h"
#include "platform/os/spawn.h"
#include "platform/view/input_method.h"
#include "platform/view/message_box.h"
#include "platform/view/page_drops.h"
#include "platform/view/page_keys.h"
#include "platform/view/page_messages.h"
#include "platform/view/script_dialogs.h"
#include "platform/view/web_data.h"
#include "platform/view/web_reader.h"
#include "platform/view/window_ops.h"

namespace platform {

Status InitGui(int* argc, char*** argv) {
  // X11 (XWayland under Wayland): the window places and shapes itself, which
  // Wayland allows no client to do.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv)) {
    const char* d = g_getenv("DISPLAY");
    return Status::Failure(ENXIO, std::string("cannot open display") +
                                      (d && *d ? std::string(" ") + d : std::string(": DISPLAY is not set")));
  }
  return Status::Ok();
}

// The engine's network process types a file by its name and first bytes,
// and the system's types would make an XHTML-template .htm or .html frame
// XML (html_types.xml).
void UseOwnFileTypes(const std::string& folder) {
  const std::string share = folder + "/share";
  if (!g_file_test((share + "/mime/mime.cache").c_str(), G_FILE_TEST_IS_REGULAR)) return;
  const char* dirs = g_getenv("XDG_DATA_DIRS");
  // Unset or empty means these (XDG Base Directory).
  const std::string system = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
  if (system == share || g_str_has_prefix(system.c_str(), (share + ":").c_str())) return;
  SetOwnVariable("XDG_DATA_DIRS", share + ":" + system);
}

bool PrimaryMonitor(Rect* out) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return false;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  *out = {g.x, g.y, g.width, g.height};
  return true;
}

unsigned VirtualKeyOf(unsigned keyval) {
  keyval = gdk_keyval_to_upper(keyval);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 0x41 + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return 0x30 + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return 0x0D;
    case GDK_KEY_Tab: return 0x09;
    case GDK_KEY_BackSpace: return 0x08;
    case GDK_KEY_space: return 0x20;
    default: return 0;
  }
}

namespace {

// What the context menu may offer: editing in text fields (no navigation: a
// reload in the middle of an update loses it), and the inspector where it
// is enabled. Null for anything else; else the item's name for the events.
const char* OfferedMenuAction(WebKitContextMenuAction action, bool editable) {
  if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) return "Inspect Element";
  if (!editable) return nullptr;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "Cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "Copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "Paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "Paste as Plain Text";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "Delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "Select All";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "Input Methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "Insert Unicode Control Character";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "Insert Emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "Spelling Guess";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "No Guesses Found";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "Ignore Spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "Learn Spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "Ignore Grammar";
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return "Font";
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return "Bold";
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return "Italic";
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return "Underline";
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return "Outline";
    default: return nullptr;
  }
}

bool IsUnder(const std::string& path, const std::string& dir) {
  return !dir.empty() && path.compare(0, dir.size() + 1, dir + "/") == 0;
}

std::string WithoutFragment(const char* uri) { return uri ? std::string(uri, strcspn(uri, "#")) : std::string(); }

// A GPU the engine can render with: a DRM render node.
bool HasRenderNode() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if ((found = g_str_has_prefix(name, "renderD"))) break;
  g_dir_close(dir);
  return found;
}

bool HasHtmlName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  const char* ext = path.c_str() + dot + 1;
  return g_ascii_strcasecmp(ext, "html") == 0 || g_ascii_strcasecmp(ext, "htm") == 0;
}

}  // namespace

struct PageView::Impl {
  PageViewEvents events;
  std::string extension_dir;
  // The launcher's own folder (as named, and its real path): its .htm and
  // .html documents are HTML whatever their first bytes look like.
  std::string own_folder, own_real;
  // The address (without its fragment) of the main document that the view
  // loaded from its bytes as HTML, while it is the current one.
  std::string as_html;
  std::string given_up;  // the load ignored for it, whose failure is no news
  guint as_html_idle = 0;
  std::string as_html_due;  // the address the idle loads

  // The real path of the file behind `uri` where it is an .htm or .html
  // document of the own folder (address and file both inside it); else "".
  std::string OwnHtmlFile(const char* uri) const {
    if (!uri || own_folder.empty() || own_real.empty()) return "";
    std::string file(uri, strcspn(uri, "?#"));
    g_autofree char* path = g_filename_from_uri(file.c_str(), nullptr, nullptr);
    if (!path) return "";
    g_autofree char* written = g_canonicalize_filename(path, "/");
    char real[PATH_MAX];
    if (!IsUnder(written, own_folder) || !HasHtmlName(written) || !realpath(path, real) || !IsUnder(real, own_real))
      return "";
    return real;
  }

  // The file's bytes as text/html, under its own address (so its origin,
  // its relative addresses and its trust stay those of the file). The
  // character set is the document's own (BOM, meta), as for the file.
  bool LoadAsHtml(const std::string& uri) {
    const std::string file = OwnHtmlFile(uri.c_str());
    gchar* text = nullptr;
    gsize size = 0;
    if (file.empty() || !g_file_get_contents(file.c_str(), &text, &size, nullptr)) return false;
    GBytes* bytes = g_bytes_new_take(text, size);
    std::string address = uri;
    // The engine takes the same address but for its fragment as a move
    // inside the current document: an empty query makes it another address
    // of the same file.
    const size_t hash = address.find('#');
    if (hash != std::string::npos && WithoutFragment(webkit_web_view_get_uri(web)) == address.substr(0, hash)) {
      if (hash > 0 && address[hash - 1] == '?')
        address.erase(hash - 1, 1);
      else
        address.insert(hash, "?");
    }
    as_html = WithoutFragment(address.c_str());
    webkit_web_view_load_bytes(web, bytes, "text/html", nullptr, address.c_str());
    g_bytes_unref(bytes);
    return true;
  }

  // Not from inside WebKit's signal: on the next turn of the loop.
  void QueueLoad(const std::string& uri) {
    as_html_due = uri;
    if (!as_html_idle) as_html_idle = g_idle_add(RunQueuedLoad, this);
  }

  static gboolean RunQueuedLoad(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->as_html_idle = 0;
    const std::string uri = std::move(impl->as_html_due);
    impl->as_html_due.clear();
    if (!impl->LoadAsHtml(uri)) webkit_web_view_load_uri(impl->web, uri.c_str());
    return G_SOURCE_REMOVE;
  }
  std::function<GVariant*(const std::string& web_secret)> init_data;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<WebReader> web_reader;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  std::string own_folder_uri;  // "file:///.../html/"
  // What the page may read beside its own folder: the files dropped on it.
  std::vector<std::string> readable;
  void AllowReading() {
    std::vector<const char*> allow;
    if (!own_folder_uri.empty()) allow.push_back(own_folder_pattern.c_str());
    for (const std::string& p : readable) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(web, allow.data());
  }
  std::string own_folder_pattern;
  // The primary button's press on the page while it is held.
  struct Press {
    bool held = false;
    guint button = 0;
    guint32 time = 0;
    GdkDevice* device = nullptr;  // the display's, for its whole life
    double x = 0, y = 0, x_root = 0, y_root = 0;
  } press;

  // Seen before WebKit takes them; never consumed.
  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
    Press& p = static_cast<Impl*>(self)->press;
    if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
      p = {true, e->button, e->time, gdk_event_get_device(reinterpret_cast<GdkEvent*>(e)), e->x, e->y,
           e->x_root, e->y_root};
    } else if (e->type == GDK_BUTTON_RELEASE && e->button == p.button) {
      p.held = false;
    }
    return FALSE;
  }

  // The page hears its button go up: while the window manager moves the
  // window it keeps the pointer, and a page that drags until mouseup would
  // go on dragging after the move.
  void ReleaseButton() {
    GtkWidget* widget = GTK_WIDGET(web);
    GdkWindow* target = gtk_widget_get_window(widget);
    if (!target) return;
    GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
    ev->button.window = GDK_WINDOW(g_object_ref(target));
    ev->button.send_event = TRUE;
    ev->button.time = press.time;
    ev->button.x = press.x;
    ev->button.y = press.y;
    ev->button.x_root = press.x_root;
    ev->button.y_root = press.y_root;
    ev->button.state = GDK_BUTTON1_MASK;
    ev->button.button = press.button;
    if (press.device) gdk_event_set_device(ev, press.device);
    gtk_widget_event(widget, ev);
    gdk_event_free(ev);
  }

  static void OnInitializeExtensions(WebKitWebContext* ctx, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    webkit_web_context_set_web_extensions_directory(ctx, impl->extension_dir.c_str());
    if (GVariant* data = impl->init_data ? impl->init_data(impl->web_reader->secret()) : nullptr)
      webkit_web_context_set_web_extensions_initialization_user_data(ctx, data);
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto& ev = impl->events;
    switch (e) {
      case WEBKIT_LOAD_STARTED: if (ev.load_started) ev.load_started(); break;
      case WEBKIT_LOAD_COMMITTED:
        if (WithoutFragment(webkit_web_view_get_uri(impl->web)) != impl->as_html) impl->as_html.clear();
        if (ev.load_committed) ev.load_committed();
        break;
      case WEBKIT_LOAD_FINISHED: if (ev.load_finished) ev.load_finished(); break;
      default: break;
    }
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* key, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // The Tab given comes back here once, as the engine hands on every key.
    if (impl->tab_echo && (key->keyval == GDK_KEY_Tab || key->keyval == GDK_KEY_ISO_Left_Tab))
      impl->tab_echo = false;
    else
      impl->tab_given = false;
    if (!impl->events.key_down) return FALSE;
    bool ctrl = (key->state & GDK_CONTROL_MASK) != 0;
    bool alt = (key->state & GDK_MOD1_MASK) != 0;
    bool shift = (key->state & GDK_SHIFT_MASK) != 0;
    if (!impl->events.key_down(VirtualKeyOf(key->keyval), ctrl, alt, shift)) return FALSE;
    // The toplevel hears keys before the web view's input method does. A
    // key the filter takes (Enter, Esc, ...) goes to the input method
    // first, to commit or cancel a composition; the filter swallows it
    // when the input method leaves it. Not only while a composition is
    // shown: xim delivers the commit with the key the server sends back
    // after the composition has ended.
    if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(impl->web))
      webkit_input_method_context_filter_key_event(im, key);
    return TRUE;
  }

  // Tab past the page's last stop: the engine leaves the page with no
  // focused element and offers the focus to the window, which has nothing
  // else. The next Tab would land on the page's first stop; until then the
  // focus is on nothing, a stop a screen reader announces as silence. That
  // Tab is given at once. Once per key: a page with no stop at all stays so.
  bool tab_given = false, tab_echo = false;
  static gboolean OnWindowFocus(GtkWidget*, GtkDirectionType direction, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    GtkWidget* web = GTK_WIDGET(impl->web);
    if ((direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) || !gtk_widget_is_focus(web))
      return FALSE;
    if (impl->tab_given) return TRUE;
    impl->tab_given = impl->tab_echo = true;
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(web)));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = direction == GTK_DIR_TAB_FORWARD ? GDK_KEY_Tab : GDK_KEY_ISO_Left_Tab;
    ev->key.state = direction == GTK_DIR_TAB_FORWARD ? 0 : GDK_SHIFT_MASK;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(web)), GDK_KEY_Tab, &keys,
                                          &n) && n > 0)
      ev->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(web)))
      gdk_event_set_device(ev, gdk_seat_get_keyboard(seat));
    gtk_widget_event(web, ev);
    ev->type = GDK_KEY_RELEASE;
    gtk_widget_event(web, ev);
    gdk_event_free(ev);
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->events.close_requested) impl->events.close_requested();
    return TRUE;  // the dialog decides; the window stays until it is destroyed
  }

  // DownloadFile is the page's only way to write a downloaded file. The
  // engine's own downloads (any frame's <a download>, an attachment, a type
  // it cannot show) would write into the player's folders unasked, and
  // over a file of the same name.
  static void Refused(const char* uri) {
    if (g_getenv("ZUMRA_TRACE")) g_printerr("%s: download refused: %s\n", ExecutableName().c_str(), uri ? uri : "");
  }

  static gboolean RefuseDestination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;  // decided: no destination
  }

  static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    Refused(request ? webkit_uri_request_get_uri(request) : nullptr);
    g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
    webkit_download_cancel(download);
  }

  // The engine takes a file's type from its first bytes: an .html page
  // saved from an XHTML template is XML to it, and one stray "&&" shows an
  // XML error. The own folder's .htm and .html main documents are HTML: such
  // a response is ignored and the file loaded from its bytes as text/html.
  // A reload or a return to that document reads the file afresh.
  bool LoadsOwnDocumentAsHtml(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return false;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(r);
      const char* uri = webkit_uri_response_get_uri(response);
      if (g_strcmp0(webkit_uri_response_get_mime_type(response), "text/html") == 0 || OwnHtmlFile(uri).empty())
        return false;
      webkit_policy_decision_ignore(decision);
      given_up = uri;
      QueueLoad(uri);
      return true;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || as_html.empty()) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const WebKitNavigationType how = webkit_navigation_action_get_navigation_type(action);
    if (how != WEBKIT_NAVIGATION_TYPE_RELOAD && how != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (WithoutFragment(uri) != as_html || WithoutFragment(webkit_web_view_get_uri(web)) != as_html) return false;
    webkit_policy_decision_ignore(decision);
    QueueLoad(uri);
    return true;
  }

  // The address a navigation or new-window decision is about.
  static const char* ActionUri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->LoadsOwnDocumentAsHtml(decision, type)) return TRUE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      const char* uri = ActionUri(decision);
      webkit_policy_decision_ignore(decision);
      if (impl->events.new_window) impl->events.new_window(uri ? uri : "");
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // The launcher's own documents may start sound without a click (a
      // title screen's music); others keep the engine's rule.
      const char* uri = ActionUri(decision);
      if (impl->own_folder_uri.empty() || !uri || !g_str_has_prefix(uri, impl->own_folder_uri.c_str())) return FALSE;
      WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
      webkit_policy_decision_use_with_policies(decision, policies);
      g_object_unref(policies);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own answer
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(r);
    char* disposition = nullptr;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const bool attachment = headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                            g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    if (webkit_response_policy_decision_is_mime_type_supported(r) && !attachment) return FALSE;
    Refused(webkit_uri_response_get_uri(response));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open asks for a view here (links with a target went through the
  // policy decision): none is made.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (impl->events.new_window) impl->events.new_window(uri ? uri : "");
    return nullptr;
  }

  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the launcher"
                                                                       : "crashed or was killed";
    if (impl->events.web_process_gone) impl->events.web_process_gone(why);
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    // The load given up for the same document as HTML.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
        !impl->given_up.empty() && impl->given_up == (uri ? uri : "")) {
      impl->given_up.clear();
      return FALSE;
    }
    if (impl->events.load_failed) impl->events.load_failed(uri ? uri : "", error ? error->message : "");
    return FALSE;  // WebKit's own error page, as before
  }

  // The engine's own login box would sit over the page and take the
  // keyboard, and what is typed there reaches none of the launcher's
  // transfers: the load fails instead, and the log says why.
  static gboolean OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const bool proxy = webkit_authentication_request_is_for_proxy(request);
    const char* host = webkit_authentication_request_get_host(request);
    const std::string where = std::string(host ? host : "") + ":" +
                              std::to_string(webkit_authentication_request_get_port(request));
    webkit_authentication_request_cancel(request);
    if (impl->events.load_failed)
      impl->events.load_failed(where, std::string(proxy ? "the proxy" : "the server") +
                                          " asked for a user name and password; the launcher gives none");
    return TRUE;
  }

  static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), kConsoleUserMessage) != 0 || !params ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE(kConsoleUserMessageType)))
      return FALSE;
    const char *source = nullptr, *level = nullptr, *script = nullptr, *text = nullptr;
    guint line = 0;
    g_variant_get(params, "(&s&su&s&s)", &source, &level, &line, &script, &text);
    if (impl->events.console_message) impl->events.console_message({source, level, text, script, line});
    return TRUE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    std::vector<std::string> offered;
    bool separator_due = false;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (webkit_context_menu_item_is_separator(item)) {
        // Kept only between two kept items, once.
        webkit_context_menu_remove(menu, item);
        separator_due = !offered.empty();
        continue;
      }
      const char* name = OfferedMenuAction(webkit_context_menu_item_get_stock_action(item), editable);
      if (!name) {
        webkit_context_menu_remove(menu, item);
        continue;
      }
      if (separator_due) {
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(),
                                   gint(g_list_index(webkit_context_menu_get_items(menu), item)));
        separator_due = false;
      }
      offered.push_back(name);
    }
    g_list_free(items);
    if (impl->events.context_menu) impl->events.context_menu(offered);
    return offered.empty() ? TRUE : FALSE;  // TRUE: no menu at all
  }
};

PageView::PageView(PageViewEvents events, const std::string& extension_dir,
                   std::function<GVariant*(const std::string& web_secret)> init_data, const std::string& storage_dir)
    : impl_(std::make_unique<Impl>()) {
  impl_->events = std::move(events);
  impl_->extension_dir = extension_dir;
  impl_->init_data = std::move(init_data);

  WebKitWebsiteDataManager* data = NewWebsiteDataManager(storage_dir);
  impl_->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  // A disk cache for what the page fetches over HTTP; its own files are
  // read from disk each time (reloads bypass the memory cache).
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  impl_->web_reader = std::make_unique<WebReader>(impl_->context);
  g_signal_connect(impl_->context, "initialize-web-extensions", G_CALLBACK(Impl::OnInitializeExtensions),
                   impl_.get());
  g_signal_connect(impl_->context, "download-started", G_CALLBACK(Impl::OnDownloadStarted), nullptr);

  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(impl_->window), FALSE);
  // Task bars and window switchers show the title; the page's own title
  // is not taken.
  gtk_window_set_title(GTK_WINDOW(impl_->window), WindowTitle().c_str());
  PrepareShapedWindow(impl_->window);
  g_signal_connect(impl_->window, "key-press-event", G_CALLBACK(Impl::OnKeyPress), impl_.get());
  g_signal_connect(impl_->window, "delete-event", G_CALLBACK(Impl::OnDelete), impl_.get());
  g_signal_connect(impl_->window, "focus", G_CALLBACK(Impl::OnWindowFocus), impl_.get());

  impl_->web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->context));
  // Without a GPU the engine would composite through Mesa's software GL:
  // five cores for a video under a blur that one paints without
  // compositing (bench/render.py). The engine's own switches still decide.
  if (!HasRenderNode() && !g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") && !g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(impl_->web),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The main document shows no scroll bars, however large, and a page cannot
  // bring them back (a user rule wins over the page's own); it still scrolls.
  WebKitUserStyleSheet* no_bars = webkit_user_style_sheet_new(
      "html, body { scrollbar-width: none !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(impl_->web), no_bars);
  webkit_user_style_sheet_unref(no_bars);
  impl_->web_reader->set_user_agent(webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->web)));
  InstallDropRules(impl_->web, [impl = impl_.get()](const std::vector<std::string>& uris) {
    // The player gave these files to the page: it may read them (a folder:
    // what lies in it) for the rest of the run, as an upload field would.
    for (const std::string& uri : uris) {
      g_autofree char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
      if (!path) continue;
      std::string pattern = uri;
      if (g_file_test(path, G_FILE_TEST_IS_DIR)) pattern += pattern.back() == '/' ? "*" : "/*";
      if (std::find(impl->readable.begin(), impl->readable.end(), pattern) == impl->readable.end())
        impl->readable.push_back(pattern);
    }
    impl->AllowReading();
  });
  InstallScriptDialogs(impl_->web, GTK_WINDOW(impl_->window));
  WatchPageKeys(impl_->web, [impl = impl_.get()](const std::string& content) {
    if (impl->events.page_keys) impl->events.page_keys(content);
  });
  g_signal_connect(impl_->web, "button-press-event", G_CALLBACK(Impl::OnButton), impl_.get());
  g_signal_connect(impl_->web, "button-release-event", G_CALLBACK(Impl::OnButton), impl_.get());
  g_signal_connect(impl_->web, "load-changed", G_CALLBACK(Impl::OnLoadChanged), impl_.get());
  g_signal_connect(impl_->web, "web-process-terminated", G_CALLBACK(Impl::OnTerminated), impl_.get());
  g_signal_connect(impl_->web, "load-failed", G_CALLBACK(Impl::OnLoadFailed), impl_.get());
  g_signal_connect(impl_->web, "authenticate", G_CALLBACK(Impl::OnAuthenticate), impl_.get());
  g_signal_connect(impl_->web, "user-message-received", G_CALLBACK(Impl::OnUserMessage), impl_.get());
  g_signal_connect(impl_->web, "context-menu", G_CALLBACK(Impl::OnContextMenu), impl_.get());
  g_signal_connect(impl_->web, "decide-policy", G_CALLBACK(Impl::OnDecidePolicy), impl_.get());
  g_signal_connect(impl_->web, "create", G_CALLBACK(Impl::OnCreate), impl_.get());
  auto* im = static_cast<WebKitInputMethodContext*>(NewInputMethod(impl_->window));
  webkit_web_view_set_input_method_context(impl_->web, im);
  g_object_unref(im);
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->web));
  gtk_widget_show(GTK_WIDGET(impl_->web));
}

PageView::~PageView() {
  if (impl_->as_html_idle) g_source_remove(impl_->as_html_idle);
  g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(impl_->web), impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->web, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
  gtk_widget_destroy(impl_->window);
  impl_->web_reader.reset();
  g_object_unref(impl_->context);
}

void PageView::SetIcon(const std::string& png) {
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (!icon) return;
  gtk_window_set_icon(GTK_WINDOW(impl_->window), icon);
  g_object_unref(icon);
}

void PageView::SetOwnFolder(const std::string& folder) {
  g_autofree char* written = g_canonicalize_filename(folder.c_str(), "/");
  impl_->own_folder = written;
  char real[PATH_MAX];
  impl_->own_real = realpath(folder.c_str(), real) ? real : "";
  g_autofree char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return;
  impl_->own_folder_uri = std::string(uri) + "/";
  impl_->own_folder_pattern = std::string(uri) + "/*";
  impl_->AllowReading();
}

void PageView::SetLanguage(const std::string& tag) {
  const char* languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(impl_->context, languages);
}

void PageView::EnableInspector(bool on) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(impl_->web), on);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(impl_->web);
  g_signal_handlers_disconnect_by_data(inspector, impl_.get());
  // Attached, it would share the small borderless window with the page: it
  // is detached right after, into a window of its own.
  if (on)
    g_signal_connect(inspector, "attach", G_CALLBACK(+[](WebKitWebInspector* i, gpointer) -> gboolean {
                       g_idle_add_full(
                           G_PRIORITY_DEFAULT,
                           [](gpointer data) -> gboolean {
                             webkit_web_inspector_detach(WEBKIT_WEB_INSPECTOR(data));
                             return G_SOURCE_REMOVE;
                           },
                           g_object_ref(i), g_object_unref);
                       return FALSE;
                     }),
                     impl_.get());
}

void PageView::LoadUri(const std::string& uri) { webkit_web_view_load_uri(impl_->web, uri.c_str()); }
void PageView::Reload() {
  // A document made from its bytes would come back with the bytes of then.
  const char* uri = webkit_web_view_get_uri(impl_->web);
  if (impl_->as_html.empty() || WithoutFragment(uri) != impl_->as_html || !impl_->LoadAsHtml(uri))
    webkit_web_view_reload_bypass_cache(impl_->web);
}

void PageView::ShowInspector() {
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->web);
  if (webkit_settings_get_enable_developer_extras(settings))
    webkit_web_inspector_show(webkit_web_view_get_inspector(impl_->web));
}

void PageView::RunScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->web, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}
void PageView::Show() { gtk_widget_show(impl_->window); }

void PageView::MoveResize(const Rect& r) { MoveResizeWindow(impl_->window, r); }

bool PageView::DragWindow() {
  Impl::Press& p = impl_->press;
  if (!p.held) return false;
  p.held = false;
  // From where the button went down: the move the page asked for, made
  // before the window manager took over, is kept (mutter moves by the
  // pointer's way from the point given; weston from the press anyway).
  gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), int(p.button), int(p.x_root), int(p.y_root), p.time);
  impl_->ReleaseButton();
  return true;
}

Rect PageView::WindowRect() const {
  Rect r;
  gtk_window_get_position(GTK_WINDOW(impl_->window), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(impl_->window), &r.width, &r.height);
  return r;
}

void* PageView::native_window() const { return impl_->window; }

}  // namespace platform
