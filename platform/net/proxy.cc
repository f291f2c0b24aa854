#include "platform/net/proxy.h"

#include <gio/gio.h>

namespace platform {

std::optional<std::string> ProxyFor(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to unref
  if (!resolver) return std::nullopt;
  GError* error = nullptr;
  gchar** found = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!found) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<std::string> proxy;
  // The first that libcurl can speak; GIO lists them in the order to try.
  for (gchar** p = found; *p && !proxy; ++p) {
    const std::string entry = *p;
    if (entry == "direct://") {
      proxy = std::string();
    } else if (entry.rfind("socks://", 0) == 0) {
      proxy = "socks5://" + entry.substr(8);
    } else if (entry.rfind("http://", 0) == 0 || entry.rfind("https://", 0) == 0 ||
               entry.rfind("socks4://", 0) == 0 || entry.rfind("socks4a://", 0) == 0 ||
               entry.rfind("socks5://", 0) == 0) {
      proxy = entry;
    }
  }
  g_strfreev(found);
  return proxy;
}

}  // namespace platform
