// The proxy of a transfer, from the same source as the page's own loads:
// GIO's proxy resolver, which reads the desktop's proxy settings and the
// environment (http_proxy, HTTP_PROXY, https_proxy, all_proxy, no_proxy,
// either case), so downloads, requests and the page go the same way.
// Any thread; the look-up may take as long as the resolver does (a PAC file).
#pragma once

#include <optional>
#include <string>

namespace platform {

// "" for a direct connection, else the proxy's address in libcurl's form
// ("http://host:port", "socks5://host:port", with credentials when the
// settings carry them); nullopt when the resolver cannot tell. The answer for
// an address is kept for 5 s.
std::optional<std::string> ProxyFor(const std::string& url);

}  // namespace platform
