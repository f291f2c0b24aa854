/*
 * Table-driven checks of splitting and canonicalising web addresses and of adding request headers.
 * Each test passes plain strings to one function and compares what comes back, so no connection is
 * opened. The tests share no state and can run in any order.
 */
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A written port wins over the scheme's default, so https with ":80" stays 80, while a bare ":"
// counts as no port. A "?" after the "#" belongs to the fragment and is dropped with it.
TEST(CrackHttpUrl, SplitsSchemeHostPortAndObject) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* object;
  } cases[] = {
      {"http://example.com", "http", "example.com", 80, "/"},
      {"https://example.com/api/login", "https", "example.com", 443, "/api/login"},
      {"HTTP://h:8080/a?b=1&c=2", "http", "h", 8080, "/a?b=1&c=2"},
      {"https://h:80/", "https", "h", 80, "/"},
      {"http://h:/x", "http", "h", 80, "/x"},
      {"http://h?q=1", "http", "h", 80, "/?q=1"},
      {"http://h/p?q=1#frag", "http", "h", 80, "/p?q=1"},
      {"http://h/p#frag?notquery", "http", "h", 80, "/p"},
      {"http://user:secret@h:81/p", "http", "h", 81, "/p"},
      {"http://[::1]:8443/v6", "http", "::1", 8443, "/v6"},
      {"http://[::1]/v6", "http", "::1", 80, "/v6"},
      {"  http://h/a/./b/../c  ", "http", "h", 80, "/a/c"},
      {"http://h/a b", "http", "h", 80, "/a%20b"},
      // Browser mode: nothing after "?" is touched.
      {"http://h/a b?x=a b/../c", "http", "h", 80, "/a%20b?x=a b/../c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = CrackHttpUrl(c.url);
    // Ends the test at the first address that does not split, since the lines below dereference
    // the result.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->object, c.object);
  }
}

// Port 65536 is one past what uint16_t holds; narrowed unchecked, 123456 would pass as 57920.
TEST(CrackHttpUrl, RefusesWhatCannotBeSplit) {
  for (const char* url : {"", "example.com/path", "//example.com/", "http:/h/", "http://",
                          "http:///path", "http://h:0/", "http://h:65536/", "http://h:8o/",
                          "http://h:123456/", "http://[::1/", "http://[::1]x/", "ftp://h/file",
                          "file:///etc/passwd", "mailto:a@b"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(CrackHttpUrl(url).has_value());
  }
}

// In "/a/../../b" the first ".." removes "a" and the second finds nothing left to remove, giving
// "/b". An existing "%41" is neither decoded nor escaped again.
TEST(CanonicalizeUrl, BrowserMode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/a/../../b", "http://h/b"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/%41<>", "http://h/%41%3C%3E"},
      {"http://h/\xe4", "http://h/%E4"},
      {"http://h/p?a=<b> ", "http://h/p?a=<b> "},  // trailing blank kept after "?"
      {"http://h/p#x y", "http://h/p#x y"},
      {"http://h/p  ", "http://h/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalizeUrl(c.in), c.out) << c.in;
}

// "Accept-Charset" is added although it begins with "Accept": whole names are compared, not
// prefixes.
TEST(AddRequestHeaderIfNew, KeepsTheFirstOfEachName) {
  std::vector<std::string> h;
  AddRequestHeaderIfNew(h, "Accept: */*");
  AddRequestHeaderIfNew(h, "accept:text/html");
  AddRequestHeaderIfNew(h, "Accept-Charset:UTF8");
  EXPECT_EQ(h, (std::vector<std::string>{"Accept: */*", "Accept-Charset:UTF8"}));
}

}  // namespace
}  // namespace platform
