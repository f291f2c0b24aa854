// Reads the main document's <meta name="launcher-keys"> for the key filter.
// Main thread only; used by the page view alone.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace platform {

// `told` hears each main document's meta content ("" without the meta) once
// its markup is parsed, for the lifetime of `web`. It is read in a script
// world of its own, which the page's scripts cannot reach.
void WatchPageKeys(WebKitWebView* web, std::function<void(const std::string&)> told);

}  // namespace platform
