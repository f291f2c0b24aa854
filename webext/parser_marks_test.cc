/*
 * Runs the marker scan over small documents that should or should not be watched. Near misses sit
 * beside the real marks: the words in plain text, in a quoted value or in a longer tag name, and
 * input cut off after "<!" or "<script".
 */
#include "webext/parser_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace webext {
namespace {

TEST(ParserMarks, FindsConditionalCommentsAndScriptForBlocksOnly) {
  struct Case {
    const char* markup;
    bool watch;
  } cases[] = {
      {"<html><body><div id=a>x</div><script>var a = b < c && d;</script></body></html>", false},
      {"<!-- saved from url=(0014)about:internet --><p>[if IE] in text</p>", false},
      {"<!--[if IE]><p>ie</p><![endif]-->", true},
      {"<!--[IF lt IE 8]><link rel=stylesheet href=ie.css><![endif]-->", true},
      {"<!-- [if gte IE 7]>x<![endif]-->", true},
      {"<!--[if !IE]><!--><p>other</p><!--<![endif]-->", true},
      {"<![if !IE]><p>downlevel</p><![endif]>", true},
      {"<!--[iframe]-->", false},
      {"<script for=\"btn\" event=\"onclick\">go()</script>", true},
      {"<SCRIPT LANGUAGE=JavaScript FOR = window EVENT=onload>x()</SCRIPT>", true},
      {"<script type='text/javascript'for='a' event='onclick'>x()</script>", true},
      {"<script src=\"for=.js\"></script><label for=\"x\">x</label>", false},
      {"<script>var html = '<label for=\"x\">';</script>", false},
      {"<scripts for=x>", false},
      {"<script", false},
      {"<!", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayNeedParserWatch(c.markup), c.watch) << c.markup;
}

TEST(ParserMarks, BytesThatMayBeWideCountAsMarked) {
  // 14 bytes: two of byte order mark and six characters of two each; without the count the string
  // would end at the first NUL.
  const std::string utf16 = std::string("\xff\xfe<\0h\0t\0m\0l\0>\0", 14);
  EXPECT_TRUE(MayNeedParserWatch(utf16));
}

TEST(ParserMarks, DoubleByteTextAroundTheMarksKeepsThem) {
  // GBK and Shift_JIS letters (their second bytes among ASCII's) before
  // and after the marks.
  EXPECT_TRUE(MayNeedParserWatch("\xc4\xe3\xba\xc3<!--[if IE]>\x83\x5b<![endif]-->"));
  // Here 0x5b is "[" and 0x69 0x66 is "if" with a space after it, yet with no "<!" in front
  // nothing matches.
  EXPECT_FALSE(MayNeedParserWatch("<p>\x83\x5b\x83\x69\x66 \xc4\xe3</p>"));
}

}  // namespace
}  // namespace webext
