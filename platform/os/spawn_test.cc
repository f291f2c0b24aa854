#include "platform/os/spawn.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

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

// What a detached shell command prints, once it has written it all.
std::string DetachedOutput(const std::string& command) {
  test_support::TempDir dir;
  const std::string out = dir / "out";
  if (!SpawnDetached({"/bin/sh", "-c", "(" + command + ") > " + out + ".tmp && mv " + out + ".tmp " + out}).ok())
    return "not started";
  std::string got;
  for (int i = 0; i < 1000 && got.empty(); ++i) {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    got = s.str();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

// The launcher's own file types are for the engine; the game and the
// player's browser see the variables the launcher was started with.
TEST(SetOwnVariable, StartedProgramsGetTheStartingValues) {
  setenv("ZL_TEST_WAS_SET", "started", 1);
  unsetenv("ZL_TEST_WAS_UNSET");
  SetOwnVariable("ZL_TEST_WAS_SET", "own");
  SetOwnVariable("ZL_TEST_WAS_SET", "own again");
  SetOwnVariable("ZL_TEST_WAS_UNSET", "own");
  EXPECT_STREQ(getenv("ZL_TEST_WAS_SET"), "own again");
  EXPECT_STREQ(getenv("ZL_TEST_WAS_UNSET"), "own");
  EXPECT_EQ(DetachedOutput("echo \"$ZL_TEST_WAS_SET\" \"${ZL_TEST_WAS_UNSET-unset}\""), "started unset\n");
}

// A desktop starts the launcher with 1024 descriptors, too few for a
// thousand downloads; the game it starts still gets 1024.
TEST(RaiseOpenFileLimit, TheLauncherTakesTheHardLimitAndStartedProgramsTheOldOne) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max <= 256) GTEST_SKIP() << "hard limit " << old.rlim_max;
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);

  EXPECT_EQ(DetachedOutput("ulimit -n"), "256\n");
  setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace platform
