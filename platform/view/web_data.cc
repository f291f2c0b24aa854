#include "platform/view/web_data.h"

namespace platform {

namespace {

// The page's storage as browsers count it (cache storage among it), its
// cookies and its HTTP cache. What goes is cleared while the page loads, so
// none of it may be something the page could see and rely on.
constexpr auto kKept = WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES |
                                              WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_COOKIES |
                                              WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                              WEBKIT_WEBSITE_DATA_SESSION_STORAGE);

}  // namespace

WebKitWebsiteDataManager* NewWebsiteDataManager(const std::string& folder) {
  if (folder.empty()) return webkit_website_data_manager_new_ephemeral();
  g_autofree char* cache = g_build_filename(folder.c_str(), "cache", nullptr);
  g_autofree char* cookies = g_build_filename(folder.c_str(), "cookies.sqlite", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache, nullptr);
  webkit_website_data_manager_set_itp_enabled(data, FALSE);
  webkit_website_data_manager_set_persistent_credential_storage_enabled(data, FALSE);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // Whatever the last run left of the rest goes now, before the page loads.
  webkit_website_data_manager_clear(data, WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_ALL & ~kKept), 0, nullptr,
                                    nullptr, nullptr);
  return data;
}

}  // namespace platform
