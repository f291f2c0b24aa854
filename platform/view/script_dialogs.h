// The page's alert, confirm and prompt as the launcher's own boxes: titled
// with the display name (the engine's own name the page's file address),
// answered with Return and Escape whatever the page's keys. Main thread
// only; used by the page view alone.
#pragma once

#include <webkit2/webkit2.h>

namespace platform {

// For the lifetime of `web`; the boxes are transient for `owner`.
void InstallScriptDialogs(WebKitWebView* web, GtkWindow* owner);

}  // namespace platform
