#include "platform/net/proxy.h"

#include <gio/gio.h>

#include <chrono>
#include <map>
#include <mutex>

namespace platform {
namespace {

// Many transfers of one address in a row (an update of many files) ask the
// resolver once: its answer holds for a few seconds.
constexpr auto kRemembered = std::chrono::seconds(5);
constexpr size_t kRememberedAddresses = 64;

struct Remembered {
  std::optional<std::string> proxy;
  std::chrono::steady_clock::time_point until;
};

std::optional<std::string> LookUp(const std::string& url) {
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

}  // namespace

std::optional<std::string> ProxyFor(const std::string& url) {
  static std::mutex mu;
  static auto* remembered = new std::map<std::string, Remembered>;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = remembered->find(url);
    if (it != remembered->end() && it->second.until > now) return it->second.proxy;
  }
  std::optional<std::string> proxy = LookUp(url);
  std::lock_guard<std::mutex> lock(mu);
  if (remembered->size() >= kRememberedAddresses) remembered->clear();
  (*remembered)[url] = {proxy, now + kRemembered};
  return proxy;
}

}  // namespace platform
