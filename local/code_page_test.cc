#include "local/code_page.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/os/text.h"

namespace local {
namespace {

struct Case {
  const char* page;
  const char* text;   // UTF-8
  const char* bytes;  // in the code page
};

// Bytes as Python's codecs and glibc's iconv(1) give them.
const Case kCases[] = {
    {"GBK", "\xE5\xBC\xA0\xE4\xB8\x89 ok", "\xD5\xC5\xC8\xFD ok"},                  // 张三
    {"CP936", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},                        // 中文
    {"CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"},  // Привет
    {"SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},                   // 日本
    {"CP949", "\xED\x95\x9C", "\xC7\xD1"},                                           // 한
    {"BIG5", "\xE4\xB8\xAD", "\xA4\xA4"},                                            // 中
    {"CP1252", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},                          // café €
    {"UTF-8", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    {"", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
};

TEST(CodePage, TextsBothWaysAsThePeersWriteThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.page);
    bool known = false;
    CodePage page(c.page, &known);
    ASSERT_TRUE(known);
    EXPECT_EQ(page.Encode(c.text), c.bytes);
    bool replaced = false;
    EXPECT_EQ(page.Decode(c.bytes, &replaced), c.text);
    EXPECT_FALSE(replaced);
  }
}

TEST(CodePage, WhatItCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(CodePage("CP1251").Encode("\xD0\x94 \xE4\xB8\xAD"), "\xC4 ?");  // Д 中
  EXPECT_EQ(CodePage("GBK").Encode("a\xF0\x9F\x98\x80" "b"), "a?b");       // an emoji
}

TEST(CodePage, InvalidBytesAreReplacedAndTold) {
  struct {
    const char* page;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"GBK", "\xD5\xC5\xFF" "a", "\xE5\xBC\xA0\xEF\xBF\xBD" "a"},  // a byte GBK never uses
      {"GBK", "ab\xD5", "ab\xEF\xBF\xBD"},                          // cut off in the middle of a character
      {"SHIFT_JIS", "\xA0x", "\xEF\xBF\xBDx"},
      {"UTF-8", "a\xC3(b", "a\xEF\xBF\xBD(b"},
      {"", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    bool replaced = false;
    EXPECT_EQ(CodePage(c.page).Decode(c.bytes, &replaced), c.text);
    EXPECT_TRUE(replaced);
  }
  // A NUL is a character like any other here; the caller cuts the text.
  EXPECT_EQ(CodePage("").Decode(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, LongTextsDecodeAsByteByByteWhereverTheirOddBytesSit) {
  // The UTF-8 of the server, checked as GLib checks it, one stretch at a time.
  auto reference = [](const std::string& bytes, bool* replaced) {
    std::string out;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
      const char* bad = nullptr;
      if (g_utf8_validate(p, end - p, &bad)) {
        out.append(p, end);
        break;
      }
      out.append(p, bad);
      out += *bad == '\0' ? std::string(1, '\0') : (*replaced = true, std::string("\xEF\xBF\xBD"));
      p = bad + 1;
    }
    return out;
  };
  const char* odd[] = {"\0", "\xFF", "\xC3\xA9", "\xE4\xB8\xAD", "\xC3", "\xF0\x9F\x98\x80", "\xED\xA0\x80"};
  for (size_t at : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(31), size_t(63), size_t(64)}) {
    for (const char* o : odd) {
      const std::string bytes = std::string(at, 'a') + std::string(o, o[0] ? std::strlen(o) : 1) + std::string(70, 'z');
      SCOPED_TRACE(std::to_string(at) + " " + std::to_string((unsigned char)o[0]));
      bool replaced = false, want_replaced = false;
      const std::string want = reference(bytes, &want_replaced);
      std::string got = "1,";
      CodePage().DecodeTo(bytes, &got, &replaced);
      EXPECT_EQ(got, "1," + want);
      EXPECT_EQ(replaced, want_replaced);
      // Under any locale, ASCII is as it is; up to there a text needs no pass.
      const size_t ascii = platform::AsciiPrefix(bytes.data(), bytes.size());
      EXPECT_EQ(ascii, at) << "where the ASCII ends";
    }
  }
  EXPECT_EQ(platform::AsciiPrefix(std::string(100, 'q').data(), 100), 100u);
}

TEST(CodePage, AnUnknownNameIsNoneAndSaysSo) {
  bool known = true;
  CodePage page("NO-SUCH-PAGE-42", &known);
  EXPECT_FALSE(known);
  EXPECT_EQ(page.name(), "");
  setenv("ZUMRA_CODE_PAGE", "NO-SUCH-PAGE-42", 1);
  std::string problem;
  EXPECT_EQ(CodePage::FromSettings(&problem).name(), "");
  EXPECT_NE(problem.find("NO-SUCH-PAGE-42"), std::string::npos);
  setenv("ZUMRA_CODE_PAGE", "cp1251", 1);
  problem.clear();
  EXPECT_EQ(CodePage::FromSettings(&problem).name(), "cp1251");
  EXPECT_EQ(problem, "");
  unsetenv("ZUMRA_CODE_PAGE");
  EXPECT_EQ(CodePage::FromSettings(&problem).name(), "");  // the stock brand has none
}

}  // namespace
}  // namespace local
