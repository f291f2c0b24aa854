// Drops on the page: they never navigate the view, and the page learns the
// dropped files' addresses. Main thread only; used by the page view alone.
#pragma once

#include <webkit2/webkit2.h>

namespace platform {

// Adds the rule to every document `web` shows, for the view's lifetime.
void InstallDropRules(WebKitWebView* web);

}  // namespace platform
