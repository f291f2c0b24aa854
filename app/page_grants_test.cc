#include "app/page_grants.h"

#include <gtest/gtest.h>


namespace {

TEST(PageKeys, OnlyEnterAndEscapeCanBeAskedFor) {
  struct Case {
    const char* content;
    bool enter, escape;
  } cases[] = {
      {"Enter Escape", true, true}, {"escape", false, true},   {"ESC,enter", true, true},
      {"  Enter\t", true, false},   {"", false, false},        {"Enterprise Escaped", false, false},
      {"F5 Ctrl+N Ctrl+F", false, false},
  };
  for (const Case& c : cases) {
    PageKeys keys = PageKeys::Parse(c.content);
    EXPECT_EQ(keys.enter, c.enter) << c.content;
    EXPECT_EQ(keys.escape, c.escape) << c.content;
  }
  // Whatever a page asks for, the browser keys stay filtered.
  PageKeys all = PageKeys::Parse("Enter Escape F5 Ctrl+N Ctrl+F N F");
  for (unsigned vk : {0x74u, 0x4Eu, 0x46u}) EXPECT_FALSE(all.Passes(vk)) << vk;
  EXPECT_TRUE(all.Passes(0x0D));
  EXPECT_TRUE(all.Passes(0x1B));
  EXPECT_FALSE(PageKeys().Passes(0x0D));
}

TEST(NewWindow, OnlyWebAddressesLeaveForTheBrowser) {
  struct Case {
    const char* uri;
    bool opens;
  } cases[] = {
      {"http://example.com/", true},  {"HTTPS://example.com/news", true}, {"https://", false},
      {"file:///etc/passwd", false},  {"javascript:alert(1)", false},     {"data:text/html,x", false},
      {"about:blank", false},         {"", false},                         {"httpx://x", false},
      {"ftp://example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(OpensInBrowser(c.uri), c.opens) << c.uri;
}

TEST(Language, PosixLocalesBecomeBcp47Tags) {
  struct Case {
    const char* locale;
    const char* tag;
  } cases[] = {
      {"C", "en-US"},         {"POSIX", "en-US"},         {"C.UTF-8", "en-US"},       {"C.utf8", "en-US"},
      {"", "en-US"},          {"de_DE.UTF-8", "de-DE"},   {"fr_CA", "fr-CA"},         {"zh_CN.GB18030", "zh-CN"},
      {"ca_ES@valencia", "ca-ES"}, {"es_419.UTF-8", "es-419"}, {"ja", "ja"},          {"../x", "en-US"},
      {"ast_ES.UTF-8", "ast-ES"},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageTag(c.locale), c.tag) << c.locale;
}

TEST(DevServer, OnlyPlainHttpOnALoopbackAddressCounts) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"HTTP://127.1.2.3/app/?x#y", "http://127.1.2.3"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://localhost:5173/", ""},
      {"https://127.0.0.1:5173/", ""},
      {"http://127.0.0.1.evil.example/", ""},
      {"http://127.0.0.1@evil.example/", ""},
      {"http://evil.example/#127.0.0.1", ""},
      {"http://127.0.0.256/", ""},
      {"http://127.0.0.1:51x/", ""},
      {"http://10.0.0.1:5173/", ""},
      {"file:///tmp/index.html", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DevServerOrigin(c.url), c.origin) << c.url;
}

}  // namespace
