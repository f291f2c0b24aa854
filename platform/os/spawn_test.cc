#include "platform/os/spawn.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWindowsArguments, SplitsAsTheOriginalPlatformsProgramsDid) {
  const struct {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"--user O'Brien --dir C:\\Games \"a b\"", {"--user", "O'Brien", "--dir", "C:\\Games", "a b"}},
      {"  a\tb  ", {"a", "b"}},
      {"", {}},
      {"\"\" x", {"", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\\\\server\\share\\", {"\\\\server\\share\\"}},  // no quote: backslashes stay
      {"\"C:\\dir\\\\\"", {"C:\\dir\\"}},  // 2n before a quote: n, and the quote groups
      {"say \\\"hi\\\"", {"say", "\"hi\""}},  // 2n+1: n and a literal quote
      {"$HOME `id` *", {"$HOME", "`id`", "*"}},
      {"\"open to the end", {"open to the end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsArguments(c.text), c.args) << c.text;
}

TEST(SplitShellWords, SplitsLikeAShellWithoutExpanding) {
  const struct {
    const char* text;
    Words words;
  } cases[] = {
      {"", {}},
      {"   \t\n ", {}},
      {"a", {"a"}},
      {"  -server  127.0.0.1\t-port 9000\n", {"-server", "127.0.0.1", "-port", "9000"}},
      {"\"two words\" 'and more'", {"two words", "and more"}},
      {"a\"b c\"d", {"ab cd"}},  // quotes join with what touches them
      {"\"\" ''", {"", ""}},
      {"x '' y", {"x", "", "y"}},
      {R"('it''s' "say \"hi\"")", {"its", "say \"hi\""}},
      {R"('a\b' "a\b" a\b)", {"a\\b", "a\\b", "ab"}},
      {R"("\$HOME \\ \` \x")", {"$HOME \\ ` \\x"}},
      {R"(a\ b)", {"a b"}},
      {"trailing\\", {"trailing\\"}},
      {"line\\\ncontinued", {"linecontinued"}},
      {"$HOME ~ *.txt `id` $(id)", {"$HOME", "~", "*.txt", "`id`", "$(id)"}},
      {"a;b | c && d > e # f", {"a;b", "|", "c", "&&", "d", ">", "e", "#", "f"}},
      {"\"open to the end", {"open to the end"}},
      {"'open to the end", {"open to the end"}},
      {"C:\\Games\\zumra.exe", {"C:Gameszumra.exe"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitShellWords(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace platform
