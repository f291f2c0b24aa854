/*
 * Checks SplitShellWords against a table of command lines and expected words. Blanks separate
 * words, quotes and backslashes group or escape, while variables, globs, substitutions and
 * operators stay plain text. An unclosed quote or a trailing backslash still yields a word.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Words = std::vector<std::string>;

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
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which
  // input failed.
  for (const auto& c : cases) EXPECT_EQ(SplitShellWords(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace platform
