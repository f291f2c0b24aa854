// Drops on the page: they never navigate the view, and the page learns the
// dropped files' addresses. Main thread only; used by the page view alone.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Adds the rule to every document `web` shows, for the view's lifetime.
// `dropped` hears the file:// addresses of what another program's drag
// dropped on the view (never what the page itself dragged).
void InstallDropRules(WebKitWebView* web, std::function<void(const std::vector<std::string>& file_uris)> dropped);

}  // namespace platform
