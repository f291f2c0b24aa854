#include "app/launcher_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a page's text could do to a terminal or to a reader of the log, and
// what an entry shows instead.
TEST(LauncherLogEscaped, ShowsControlsAndDirectionOverridesEscaped) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain text, é ü ß € 日本", "plain text, é ü ß € 日本"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
      {"a\rforged line", "a\\x0Dforged line"},
      {"del\x7f", "del\\x7F"},
      {"two\nlines", "two\n    lines"},
      // C1 controls written as characters: CSI, OSC, NEL.
      {"\xc2\x9b" "2J", "\\u009B2J"},
      {"\xc2\x9d" "0;title\xc2\x9c", "\\u009D0;title\\u009C"},
      {"next\xc2\x85line", "next\\u0085line"},
      // ... and as lone bytes, which an 8-bit terminal takes as them.
      {"\x9b" "2J", "\\x9B2J"},
      // Direction overrides and isolates that make a line read otherwise.
      {"file\xe2\x80\xaegpj.exe", "file\\u202Egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x81\xa7\xe2\x81\xa8", "\\u2066x\\u2069\\u2067\\u2068"},
      // Their neighbours are ordinary characters.
      {"\xe2\x80\xa9\xe2\x80\xaf\xc2\xa0", "\xe2\x80\xa9\xe2\x80\xaf\xc2\xa0"},
      // Latin-1 bytes of a path come as they are.
      {"caf\xe9", "caf\xe9"},
  };
  for (const auto& c : cases) EXPECT_EQ(LauncherLog::Escaped(c.text), c.shown) << c.text;
}

}  // namespace
