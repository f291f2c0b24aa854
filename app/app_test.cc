/*
 * Table-driven tests of the key filter, of the text rebuilt from argv, and of the window's centred
 * placement. Each table row pairs an input with its exact result, and the row's own data is
 * streamed into the failure message so that a broken row can be found. The argument test also
 * feeds the rebuilt text back through the splitter, which ties the two functions' quoting rules
 * together. No window or event loop is created.
 */
#include <gtest/gtest.h>

#include "app/key_filter.h"
#include "app/start_argument.h"
#include "platform/os/spawn.h"

namespace {

TEST(KeyFilter, SwallowsOnlyTheDialogAndBrowserKeys) {
  struct Case {
    const char* what;
    unsigned vk;
    bool ctrl, alt, swallowed;
  } cases[] = {
      {"Ctrl+N", 0x4E, true, false, true},   {"Ctrl+F", 0x46, true, false, true},
      {"F5", 0x74, false, false, true},      {"Ctrl+F5", 0x74, true, false, true},
      {"Esc", 0x1B, false, false, true},     {"Enter", 0x0D, false, false, true},
      {"N", 0x4E, false, false, false},      {"F", 0x46, false, false, false},
      {"Alt+F5", 0x74, false, true, false},  {"Ctrl+Alt+N", 0x4E, true, true, false},
      {"F1", 0x70, false, false, false},     {"Ctrl+A", 0x41, true, false, false},
      {"unmapped", 0, true, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SwallowKey(c.vk, c.ctrl, c.alt), c.swallowed) << c.what;
}

TEST(StartArgument, RebuildsTheTextAfterTheProgramName) {
  struct Case {
    std::vector<const char*> argv;
    const char* text;
  } cases[] = {
      {{"/opt/Zumra Games/zumra-launcher"}, ""},
      {{"/opt/Zumra Games/zumra-launcher", "-u", "abc"}, "-u abc"},
      {{"x", "say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"x", "a b", "c"}, "\"a b\" c"},
      {{"x", ""}, "\"\""},
      {{"x", "C:\\dir with space\\"}, "\"C:\\dir with space\\\\\""},
      {{"x", "plain\\path"}, "plain\\path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildStartArgument(int(c.argv.size()), c.argv.data()), c.text) << c.text;
    // StartApp's split is its inverse.
    EXPECT_EQ(platform::SplitWindowsArguments(c.text), std::vector<std::string>(c.argv.begin() + 1, c.argv.end()))
        << c.text;
  }
}

TEST(Placement, CentresWithTruncationTowardZero) {
  // The odd differences pin the rounding: (1025 - 992) / 2 gives 16, and (991 - 992) / 2 gives 0,
  // where rounding down would give -1. A screen smaller than the window gives a negative origin:
  // (800 - 992) / 2 = -96.
  struct Case {
    int sw, sh, x, y;
  } cases[] = {{1920, 1080, 464, 272}, {1025, 768, 16, 116}, {800, 600, -96, 32}, {991, 535, 0, 0}};
  for (const Case& c : cases) {
    Placement p = CenterOnScreen(0, 0, c.sw, c.sh, 992, 536);
    EXPECT_EQ(p.x, c.x) << c.sw;
    EXPECT_EQ(p.y, c.y) << c.sh;
    EXPECT_EQ(p.width, 992);
    EXPECT_EQ(p.height, 536);
  }
  Placement second = CenterOnScreen(1920, 0, 1920, 1080, 992, 536);
  EXPECT_EQ(second.x, 1920 + 464);  // the primary monitor's origin counts
}

}  // namespace
