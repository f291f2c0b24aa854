// Where the page's web storage lives. Main thread only; used by the page
// view alone (it names WebKit's types).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace platform {

// The page keeps its local storage, IndexedDB, cache storage, cookies and
// HTTP cache in `folder` from one run to the next; everything else WebKit
// would store there (service workers, HSTS, ...) is cleared as the
// launcher starts. An empty `folder` keeps nothing at all. The caller owns
// the reference returned.
WebKitWebsiteDataManager* NewWebsiteDataManager(const std::string& folder);

}  // namespace platform
