#include "local/code_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
