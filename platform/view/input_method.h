// The web view's input method: GTK's own (GtkIMMulticontext, so every
// module GTK offers) with the toplevel window as its client window. Main
// thread only.
#pragma once

namespace platform {

// A WebKitInputMethodContext (as void*, a new reference) for a web view
// that fills `toplevel` (a GtkWindow*) from its top-left corner.
//
// WebKit's own hands the web view's window to the module, and the xim
// module then makes that window a native X window, on which WebKitGTK
// stops drawing the page; the toplevel is native already.
void* NewInputMethod(void* toplevel);

}  // namespace platform
