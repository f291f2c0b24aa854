/*
 * Splits an http or https address into the parts of a request and carries that request out with
 * libcurl, collecting a reply of limited size. CrackHttpUrl first canonicalises the address, then
 * takes host, port and object from it; HttpJob puts these together again into the URL for its
 * handle. While the handle is performed, OnData gathers the body and OnTransferInfo may stop the
 * transfer; afterwards Finish turns libcurl's code and the HTTP status into one result.
 * SendHttpRequest does all this in one blocking call.
 */
#include "platform/net/http_client.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/net/curl_jobs.h"

namespace platform {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "%" is not in the set, so escapes already in a path are not escaped twice. Bytes from 0x7f up
// are, which covers all of a non-ASCII UTF-8 character.
bool IsUnsafe(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// RFC 3986, 5.2.4, on a path that starts with "/".
std::string RemoveDotSegments(std::string_view path) {
  // The segments are views into `path`. For "/a/b/../c", "a" and "b" are kept, ".." drops "b", and
  // "c" follows: "/a/c". A ".." with nothing left to drop is ignored, so the result cannot climb
  // above the root.
  std::vector<std::string_view> kept;
  size_t pos = 1;
  bool trailing_slash = false;
  // Equality is let in so that a path ending in "/" yields one last empty segment, which keeps
  // that slash: "/a/" stays "/a/".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      // A dot segment at the end stands for a directory, so "/a/b/.." becomes "/a/" and not "/a".
      trailing_slash = last;
    } else {
      kept.push_back(seg);
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string out;
  for (auto seg : kept) {
    out += '/';
    out.append(seg);
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

// Length of "scheme:" at the start of `url`, or 0.
size_t SchemeLength(std::string_view url) {
  size_t i = 0;
  if (url.empty() || !isalpha(static_cast<unsigned char>(url[0]))) return 0;
  while (i < url.size() && (isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  return i < url.size() && url[i] == ':' ? i + 1 : 0;
}

// A blank or a line break in the verb would change the shape of the request line, so HttpJob
// refuses such a verb.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  return true;
}

// The request line cannot carry blanks or controls, which the browser-mode
// split leaves in a query as they were.
std::string WireSafe(const std::string& object) {
  std::string out;
  out.reserve(object.size());
  for (unsigned char c : object) {
    if (c <= 0x20 || c == 0x7f)
      AppendEscaped(out, c);
    else
      out += char(c);
  }
  return out;
}

constexpr size_t kPrefixRoom = 256;

}  // namespace

std::string CanonicalizeUrl(std::string_view url) {
  while (!url.empty() && IsSpace(url.front())) url.remove_prefix(1);
  size_t tail_at = url.find_first_of("?#");
  std::string_view head = url.substr(0, tail_at);
  std::string_view tail = tail_at == std::string_view::npos ? std::string_view() : url.substr(tail_at);
  if (tail.empty())
    while (!head.empty() && IsSpace(head.back())) head.remove_suffix(1);

  std::string out;
  std::string_view path = head;
  size_t scheme = SchemeLength(head);
  if (scheme && head.substr(scheme, 2) == "//") {
    size_t path_at = head.find('/', scheme + 2);
    if (path_at == std::string_view::npos) path_at = head.size();
    for (size_t i = 0; i < scheme; ++i) out += char(tolower(static_cast<unsigned char>(head[i])));
    out.append(head.substr(scheme, path_at - scheme));
    path = head.substr(path_at);
  }
  std::string clean = !path.empty() && path[0] == '/' ? RemoveDotSegments(path) : std::string(path);
  for (unsigned char c : clean) {
    if (IsUnsafe(c))
      AppendEscaped(out, c);
    else
      out += char(c);
  }
  out.append(tail);
  return out;
}

// Gives nullopt for another scheme, an empty host or a bad port. The scheme can be compared in
// lower case only, because canonicalising has lowered it wherever "//" follows.
std::optional<HttpTarget> CrackHttpUrl(std::string_view raw) {
  std::string url = CanonicalizeUrl(raw);
  size_t scheme_len = SchemeLength(url);
  if (!scheme_len || url.compare(scheme_len, 2, "//") != 0) return std::nullopt;
  HttpTarget t;
  t.scheme = url.substr(0, scheme_len - 1);
  if (t.scheme == "http")
    t.port = 80;
  else if (t.scheme == "https")
    t.port = 443;
  else
    return std::nullopt;

  size_t auth_begin = scheme_len + 2;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  std::string_view authority = std::string_view(url).substr(auth_begin, auth_end - auth_begin);
  // User information is dropped and not passed on: "u:p@cdn:8080" leaves "cdn:8080".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are taken off: "[::1]:8080" gives the host "::1" and the port 8080. HttpJob
    // puts them back.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  t.host = std::string(host);
  // An empty port, as in "cdn:", keeps the scheme's default.
  if (has_port && !port.empty()) {
    // Five digits make at most 99999, so the sum cannot overflow before the range check.
    if (port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    t.port = uint16_t(value);
  }

  std::string_view rest = std::string_view(url).substr(auth_end);
  size_t path_end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, path_end);
  t.object = path.empty() ? "/" : std::string(path);
  if (path_end != std::string_view::npos && rest[path_end] == '?') {
    std::string_view query = rest.substr(path_end);
    // The query stays with the object and the fragment is cut off: "/a?x=1#top" gives "/a?x=1".
    t.object.append(query.substr(0, query.find('#')));
  }
  return t;
}

// Names are compared without regard to case, and a header already in the list wins. An entry
// without a colon matches nothing, as its npos equals no name's length.
void AddRequestHeaderIfNew(std::vector<std::string>& headers, std::string header) {
  size_t colon = header.find(':');
  std::string_view name = std::string_view(header).substr(0, colon);
  for (const auto& h : headers) {
    size_t c = h.find(':');
    if (c == name.size() && strncasecmp(h.data(), name.data(), c) == 0) return;
  }
  headers.push_back(std::move(header));
}

namespace curl {

// Each early return leaves easy_ null, which Finish reports as a failure. libcurl keeps pointers
// to the body, the header list and this object, so they live in members, and easy_, declared after
// the body and the list, is destroyed before them.
HttpJob::HttpJob(const HttpTarget& target, const std::string& verb, const std::vector<std::string>& headers,
                 std::string_view body, size_t max_body, const TransferOptions& options)
    : options_(options), watchdog_(options_), method_(verb.empty() ? "GET" : verb), body_(body),
      max_body_(max_body) {
  if (!IsToken(method_)) return;  // the request cannot be opened
  curl_slist* list = nullptr;
  for (const auto& h : headers) {
    // A failed append leaves the old list alone, so it has to be freed here.
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return;
    }
    list = next;
  }
  headers_.reset(list);
  easy_ = NewEasy(options_);
  if (!easy_) return;
  CURL* c = easy_.get();

  // A colon in the host can only mean an IPv6 literal, which needs brackets to keep it apart from
  // the port.
  bool literal6 = target.host.find(':') != std::string::npos;
  url_ = target.scheme + "://" + (literal6 ? "[" + target.host + "]" : target.host) + ":" +
         std::to_string(target.port) + WireSafe(target.object);
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  UseProxyFor(c, url_);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the object was canonicalised already
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  // A redirect is handed to the caller as an answer with its own status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!body_.empty()) {
    // The explicit size lets the body hold zero bytes; without it libcurl would measure it with
    // strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body_.data());
  }
  if (method_ == "HEAD")
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);  // or curl would wait for a body
  else
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
  // The list is not copied by libcurl; headers_ must keep it until the transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());

  // An announced length above the limit fails before a byte is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<size_t>(max_body, INT64_MAX)));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

// Returning fewer bytes than were given makes libcurl end the transfer with CURLE_WRITE_ERROR;
// not_ok_ tells Finish that this was an unwanted body and not a failure.
size_t HttpJob::OnData(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(x->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    x->not_ok_ = true;
    return 0;
  }
  // Also catches a reply that announced no length. The subtraction cannot wrap, as the reply never
  // grows past the limit: with a limit of 10 and 8 bytes held, 3 more are refused.
  if (n > x->max_body_ - x->reply_.size()) {
    std::string().swap(x->reply_);
    return 0;  // too long: a failure
  }
  try {
    // Room for the announced length at once, or growth by half: a reply of
    // n bytes never takes 3 n while it grows.
    if (x->reply_.size() + n > x->reply_.capacity()) {
      curl_off_t announced = -1;
      curl_easy_getinfo(x->easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      size_t want = x->reply_.capacity() + x->reply_.capacity() / 2;
      // With a little room beyond, so that a caller can put a short prefix
      // in front without a copy.
      if (x->reply_.empty() && announced > 0 && uint64_t(announced) <= x->max_body_)
        want = size_t(announced) + kPrefixRoom;
      // The larger of the two, because one piece may need more than half as much again.
      x->reply_.reserve(std::max(want, x->reply_.size() + n));
    }
    x->reply_.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

// A result other than 0 makes libcurl abort the transfer.
int HttpJob::OnTransferInfo(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  return static_cast<HttpJob*>(user)->watchdog_.ShouldStop(dlnow, ulnow) ? 1 : 0;
}

HttpResult HttpJob::Finish(CURLcode rc) {
  HttpResult result;
  if (!easy_) return result;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  // An answer other than 200 is an answer, also when it announced too much.
  const bool answered = not_ok_ || (rc == CURLE_FILESIZE_EXCEEDED && status != 200);
  if (rc != CURLE_OK && !answered) {
    result.error = rc == CURLE_FILESIZE_EXCEEDED || rc == CURLE_WRITE_ERROR
                       ? "the reply is larger than " + std::to_string(max_body_) + " bytes"
                       : curl_easy_strerror(rc);
    return result;
  }
  // The proxy, not the server, refused: the request failed.
  if (status == 407) {
    result.error = "the proxy asks for credentials (HTTP status 407)";
    return result;
  }
  result.outcome = HttpResult::Outcome::kCompleted;
  result.status = status;
  // The reply is moved out, so Finish is good for one call; other statuses come back with an empty
  // body.
  if (result.status == 200) result.body = std::move(reply_);
  return result;
}

}  // namespace curl

HttpResult SendHttpRequest(const HttpTarget& target, const std::string& verb,
                           const std::vector<std::string>& headers, std::string_view body, size_t max_body,
                           const TransferOptions& options) {
  curl::HttpJob job(target, verb, headers, body, max_body, options);
  // The code passed here has no effect: without a handle Finish returns before it looks at it.
  if (!job.easy()) return job.Finish(CURLE_OK);
  return job.Finish(curl_easy_perform(job.easy()));
}

}  // namespace platform
