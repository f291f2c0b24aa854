// The main window: a borderless GTK toplevel whose whole client area is a
// WebKitWebView. Main thread only.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The primary monitor's geometry (origin included). False without a display.
bool PrimaryMonitor(Rect* out);

// Opens the display; a failure with a one-line reason when there is none.
Status InitGui(int* argc, char*** argv);

// Adds the file types of `folder`/share/mime/mime.cache, where there is one,
// to those of the web engine's processes, which inherit the environment
// (XDG_DATA_DIRS): .htm and .html frames of an XHTML template are then HTML
// too. Call first, before any thread starts (it sets the environment).
void UseOwnFileTypes(const std::string& folder);

struct ConsoleMessage {
  std::string source;  // "console" (the console API), "javascript", "network", "security", "other"
  std::string level;   // "log", "info", "warning", "error", "debug"
  std::string text;
  std::string script;  // address of the script or resource; may be empty
  unsigned line = 0;   // 0 when unknown
};

struct PageViewEvents {
  std::function<void()> load_started;    // a main-frame navigation began
  std::function<void()> load_committed;  // the new document is in place
  std::function<void()> load_finished;
  // A key-down before the page sees it: Windows virtual-key code, Ctrl and
  // Alt held. True swallows the key. Asked again with the same key when the
  // page left it unhandled, so it must answer the same.
  std::function<bool(unsigned vk, bool ctrl, bool alt, bool shift)> key_down;
  std::function<void()> close_requested;  // the window manager's close
  // Crashed, killed or over its memory limit: why, in words.
  std::function<void(const std::string& why)> web_process_gone;
  // A main-frame load failed (not one cut short by another load).
  std::function<void(const std::string& uri, const std::string& error)> load_failed;
  // A message of the page's console: where is the script's address and line.
  std::function<void(const ConsoleMessage& message)> console_message;
  // A context menu is about to show with these items (none: no menu shows).
  std::function<void(const std::vector<std::string>& items)> context_menu;
  // The page asked for a new window (window.open, target="_blank") on this
  // address; none is made.
  std::function<void(const std::string& uri)> new_window;
  // The main document's <meta name="launcher-keys"> content ("" without
  // one), told once its markup is parsed.
  std::function<void(const std::string& content)> page_keys;
};

class PageView {
 public:
  // `extension_dir`: the folder whose web-process extension every new web
  // process loads. `init_data`: asked for each new web process, with the
  // secret of the view's zumra-web: addresses (for the trusted page's layer
  // alone), gives a new floating variant (null: none) that the view sinks and
  // hands to the extension. `storage_dir`: the folder of the page's web
  // storage, kept across runs (empty: nothing is kept).
  PageView(PageViewEvents events, const std::string& extension_dir,
           std::function<GVariant*(const std::string& web_secret)> init_data, const std::string& storage_dir);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // 48x48 PNG bytes for the window icon (large and small).
  void SetIcon(const std::string& png);
  // Files below `folder` are the launcher's own: documents and scripts there
  // count as one origin, so their script errors reach the page's onerror with
  // message, file and line (WebKit hides them as "Script error." across file
  // URLs). Nothing outside the folder gains access. Its .htm and .html
  // main documents are HTML whatever their first bytes look like (an XHTML
  // template's doctype): one the engine would parse as XML is loaded from
  // the file's bytes as text/html under the same address. Call before LoadUri.
  void SetOwnFolder(const std::string& folder);

  // The language the page sees first (navigator.language), a BCP 47 tag.
  // Call before LoadUri.
  void SetLanguage(const std::string& tag);

  // WebKit's inspector; it opens in a window of its own. Off by default.
  void EnableInspector(bool on);
  void LoadUri(const std::string& uri);
  void Reload();
  // Opens the inspector, where EnableInspector allowed it.
  void ShowInspector();
  // Runs `script` in the main frame's document; its result is not wanted.
  void RunScript(const std::string& script);
  void Show();

  // Places and sizes the window as MoveResizeWindow (window_ops.h) does.
  void MoveResize(const Rect& r);
  // While the primary button pressed on the page is held: asks the window
  // manager to move the window with the pointer (_NET_WM_MOVERESIZE), tells
  // the page the button went up, and gives true. False, doing nothing,
  // when no such press is held.
  bool DragWindow();
  Rect WindowRect() const;  // screen coordinates

  // The GtkWindow*, for the other window stand-ins of platform/.
  void* native_window() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Windows virtual-key code of a GDK key value (0 for keys the filter ignores).
unsigned VirtualKeyOf(unsigned gdk_keyval);

}  // namespace platform
