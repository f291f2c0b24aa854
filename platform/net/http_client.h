// One HTTP request on libcurl (the WinINet client), and the split of a web
// address into what the request needs (InternetCanonicalizeUrl and
// InternetCrackUrl). Any thread; SendHttpRequest blocks its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/transfer_options.h"

namespace platform {

// Canonicalisation in browser mode: before the first "?" or "#", dot
// segments of the path are removed and unsafe characters (controls, space,
// non-ASCII, `"<>\^`{|}`) are percent-encoded; from the first "?" or "#" on
// the text is left alone. Leading white space is removed, trailing white
// space only when there is no "?" or "#".
std::string CanonicalizeUrl(std::string_view url);

struct HttpTarget {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // IPv6 literals without brackets
  uint16_t port = 0;   // as written, or the scheme's default (80, 443)
  std::string object;  // path (at least "/") and query; never the fragment
};

// Canonicalises and splits an http or https address. Empty when it cannot
// be split: no scheme, another scheme, no host, or a port that is not a
// number from 1 to 65535. A user name and password in the address are
// dropped.
std::optional<HttpTarget> CrackHttpUrl(std::string_view url);

// Appends "Name: value" unless `headers` holds a header of that name
// already (names compare without regard to case).
void AddRequestHeaderIfNew(std::vector<std::string>& headers, std::string header);

struct HttpResult {
  // kFailed: no usable exchange (connect, TLS, send or receive failed, or
  // the verb was unusable). kCompleted: the server answered with `status`
  // (0 when no status could be read).
  enum class Outcome { kCompleted, kFailed };
  Outcome outcome = Outcome::kFailed;
  long status = 0;
  std::string body;  // read only for status 200
  std::string error;  // kFailed: why, in words (for the log)
};

// Sends one HTTP/1.0 request: `verb` unchanged (an HTTP token), `headers`
// after the client's own Host and User-Agent lines, exactly as given, and
// `body` unless it is empty. https travels over TLS with certificate checks.
// Redirects are not followed. Proxies come from the environment. A response
// body longer than `max_body` bytes is a failure: the request ends there and
// what was read is dropped.
HttpResult SendHttpRequest(const HttpTarget& target, const std::string& verb,
                           const std::vector<std::string>& headers, std::string_view body, size_t max_body,
                           const TransferOptions& options = {});

}  // namespace platform
