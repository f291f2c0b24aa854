/*
 * Puts a WebKitGTK page in an undecorated GTK window and turns GTK and WebKit signals into the
 * callbacks of PageViewEvents. InitGui has to succeed first, since the windows and the monitor
 * lookup use the default display it opens. The constructor builds the web context, then the
 * window, then the view inside it, and passes the Impl pointer to the handlers that need it as
 * signal data. Impl must therefore outlive those connections, so the destructor cuts them before
 * it destroys the widgets. Anything that would become a WebKit download is refused on two paths:
 * at the response and at the download's start.
 */
#include "platform/page_view.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform {

bool InitGui(int* argc, char*** argv, std::string* error) {
  // X11 (XWayland under Wayland): the window places and shapes itself, which
  // Wayland allows no client to do.
  gdk_set_allowed_backends("x11");
  // The backend choice above counts only if made before the display is opened here. gtk_init_check
  // returns FALSE when there is no display, where gtk_init would end the program, so the caller
  // gets to report *error.
  if (!gtk_init_check(argc, argv)) {
    const char* d = g_getenv("DISPLAY");
    *error = std::string("cannot open display") + (d && *d ? std::string(" ") + d : std::string(": DISPLAY is not set"));
    return false;
  }
  return true;
}

// Leaves *out untouched when it returns false.
bool PrimaryMonitor(Rect* out) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // X11 may have no monitor marked as primary; the first one stands in then.
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return false;
  GdkRectangle g;
  // The geometry is in application pixels, the unit gtk_window_move takes: at scale 2 a 3840x2160
  // monitor reads as 1920x1080.
  gdk_monitor_get_geometry(m, &g);
  *out = {g.x, g.y, g.width, g.height};
  return true;
}

unsigned VirtualKeyOf(unsigned keyval) {
  // Folding to upper case first lets one range serve both cases: "a" and "A" both give 0x41. F5
  // lies 4 past F1 and gives 0x74. A key outside the ranges and the switch gives 0.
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

// The target of the signal handlers. It holds one reference on the context; the view belongs to
// the window that contains it, and GTK keeps the window until gtk_widget_destroy.
struct PageView::Impl {
  PageViewEvents events;
  std::string extension_dir;
  std::function<std::vector<std::string>()> init_data;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;

  // WebKit emits this signal when it is about to start a web process, so init_data is asked again
  // for a process that replaces a terminated one.
  static void OnInitializeExtensions(WebKitWebContext* ctx, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    webkit_web_context_set_web_extensions_directory(ctx, impl->extension_dir.c_str());
    std::vector<std::string> data = impl->init_data ? impl->init_data() : std::vector<std::string>();
    GVariantBuilder b;
    // The explicit "as" type makes an empty list a valid, empty array of strings.
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string& s : data) g_variant_builder_add(&b, "s", s.c_str());
    // g_variant_builder_end returns a floating reference, which the context takes over; there is
    // nothing to release here.
    webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_builder_end(&b));
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const auto& ev = impl->events;
    switch (e) {
      case WEBKIT_LOAD_STARTED: if (ev.load_started) ev.load_started(); break;
      case WEBKIT_LOAD_COMMITTED: if (ev.load_committed) ev.load_committed(); break;
      // WebKit reports FINISHED after a failed load too, so load_finished does not mean that the
      // page arrived.
      case WEBKIT_LOAD_FINISHED: if (ev.load_finished) ev.load_finished(); break;
      default: break;
    }
  }

  // Runs before the window's own handler passes the key to the focused widget. When key_down
  // returns true, the page does not see the key.
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* key, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->events.key_down) return FALSE;
    bool ctrl = (key->state & GDK_CONTROL_MASK) != 0;
    bool alt = (key->state & GDK_MOD1_MASK) != 0;
    return impl->events.key_down(VirtualKeyOf(key->keyval), ctrl, alt) ? TRUE : FALSE;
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
    if (g_getenv("ZUMRA_TRACE")) g_printerr("zumra: download refused: %s\n", uri ? uri : "");
  }

  static gboolean RefuseDestination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;  // decided: no destination
  }

  static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    Refused(request ? webkit_uri_request_get_uri(request) : nullptr);
    // Connected before the cancel: should the download still get as far as asking for a
    // destination, the handler cancels it again and keeps WebKit from picking a file.
    g_signal_connect(download, "decide-destination", G_CALLBACK(RefuseDestination), nullptr);
    webkit_download_cancel(download);
  }

  // Stops a response that would turn into a download before one starts. Navigation and new-window
  // decisions stay with WebKit.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own answer
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(r);
    char* disposition = nullptr;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // Headers are null for a response that did not come over HTTP; then the MIME type alone
    // decides. The comparison comes last because disposition is set only when the header was
    // parsed.
    const bool attachment = headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                            g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    if (webkit_response_policy_decision_is_mime_type_supported(r) && !attachment) return FALSE;
    Refused(webkit_uri_response_get_uri(response));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->events.web_process_gone) impl->events.web_process_gone();
  }
};

PageView::PageView(PageViewEvents events, const std::string& extension_dir,
                   std::function<std::vector<std::string>()> init_data)
    : impl_(std::make_unique<Impl>()) {
  impl_->events = std::move(events);
  impl_->extension_dir = extension_dir;
  impl_->init_data = std::move(init_data);

  // An ephemeral context: the launcher keeps nothing of its own between runs,
  // and a document-viewer cache model loads the page fresh each time.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  impl_->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Connected before the view exists, so that its first web process already gets the extension
  // directory and data.
  g_signal_connect(impl_->context, "initialize-web-extensions", G_CALLBACK(Impl::OnInitializeExtensions),
                   impl_.get());
  // The handler uses no Impl and gets null as its data, so the destructor's disconnect by data
  // leaves it connected.
  g_signal_connect(impl_->context, "download-started", G_CALLBACK(Impl::OnDownloadStarted), nullptr);

  impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(impl_->window), FALSE);
  gtk_window_set_title(GTK_WINDOW(impl_->window), "");
  // GTK holds a window that is not resizable to the size its content asks for, which would defeat
  // the sizes given to MoveResize.
  gtk_window_set_resizable(GTK_WINDOW(impl_->window), TRUE);
  g_signal_connect(impl_->window, "key-press-event", G_CALLBACK(Impl::OnKeyPress), impl_.get());
  g_signal_connect(impl_->window, "delete-event", G_CALLBACK(Impl::OnDelete), impl_.get());

  impl_->web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->context));
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->web);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("ZUMRA_INSPECTOR") != nullptr);
  g_signal_connect(impl_->web, "load-changed", G_CALLBACK(Impl::OnLoadChanged), impl_.get());
  g_signal_connect(impl_->web, "web-process-terminated", G_CALLBACK(Impl::OnTerminated), impl_.get());
  g_signal_connect(impl_->web, "decide-policy", G_CALLBACK(Impl::OnDecidePolicy), nullptr);
  // The container takes over the view's floating reference. The view is shown now, the window only
  // by Show().
  gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->web));
  gtk_widget_show(GTK_WIDGET(impl_->web));
}

PageView::~PageView() {
  // Destroying the widgets can emit signals, so the handlers go first, while the Impl and the
  // objects are still alive. Destroying the window drops its view as well, after which web must
  // not be used.
  g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->web, impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
  gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->context);
}

void PageView::SetIcon(const std::string& png) {
  // The stream reads png in place without a copy. That holds because the image is decoded before
  // this method returns. Data that cannot be decoded leaves the current icon as it was.
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (!icon) return;
  gtk_window_set_icon(GTK_WINDOW(impl_->window), icon);
  g_object_unref(icon);
}

void PageView::LoadUri(const std::string& uri) { webkit_web_view_load_uri(impl_->web, uri.c_str()); }
void PageView::Reload() { webkit_web_view_reload_bypass_cache(impl_->web); }
void PageView::Show() { gtk_widget_show(impl_->window); }

void PageView::MoveResize(const Rect& r) {
  GtkWindow* w = GTK_WINDOW(impl_->window);
  gtk_window_move(w, r.x, r.y);
  gtk_window_resize(w, r.width, r.height);
  gtk_widget_queue_draw(impl_->window);
}

// Moves and resizes are requests the window manager answers later, so right after MoveResize this
// may still give the old rectangle.
Rect PageView::WindowRect() const {
  Rect r;
  gtk_window_get_position(GTK_WINDOW(impl_->window), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(impl_->window), &r.width, &r.height);
  return r;
}

// The GtkWidget pointer, lent to the caller: the destructor destroys the window behind it.
void* PageView::native_window() const { return impl_->window; }

}  // namespace platform
