// Reading one key of a 3 MB settings file beside a plain read() of the same
// file, in one run and alternating, so both see the same page cache and the
// same machine load. Prints min/median/max of each and the ratio of the
// medians (the target: at most 20).
//
// Layouts, each with CRLF line ends and the key asked in other letter case
// than it is stored:
//   game-last   other sections fill the file; "Game" is last, the key its last line
//   game-only   "Game" holds every line; the key is its last
//   missing     "Game" holds every line; the key is not there (the default)
//   short       "Game" holds short lines ("k12=1"); the key is not there
//
// Then WRITES WriteConfig calls in a row (as one script run makes them) into
// a 1 MB client settings file: each written at once, as the launcher did
// before (WriteProfileString per key: lock, read, rewrite, fsync), beside
// the launcher's way (PageSettings keeps them until the run has returned,
// then one rewrite). Target: at most 2 s for 1,000 writes.
//
//   usage: settings_bench [ROUNDS] [MEGABYTES] [WRITES]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "local/profile.h"
#include "local/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Layout {
  const char* name;
  bool game_only;
  bool key_present;
  bool short_lines;
};

// Lines like a page's settings: names and values of mixed length.
std::string MakeFile(const Layout& l, size_t bytes) {
  std::string text = "; settings of the page\r\n";
  if (l.game_only) text += "[Game]\r\n";
  for (int i = 0; text.size() < bytes; ++i) {
    if (!l.game_only && i % 500 == 0) text += "[Section" + std::to_string(i / 500) + "]\r\n";
    if (l.short_lines)
      text += "k" + std::to_string(i % 100) + "=" + std::to_string(i % 10) + "\r\n";
    else
      text += "Option" + std::to_string(i) + "=value of option " + std::to_string(i * 7919 % 100000) +
              std::string(size_t(i % 17), 'x') + "\r\n";
  }
  if (!l.game_only) text += "[Game]\r\nServer=eu-1\r\n";
  if (l.key_present) text += "LastServerName=the one we want\r\n";
  return text;
}

// A plain read of the whole file, as a program that only loads it would do.
size_t PlainRead(const std::string& path, std::vector<char>& buf) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data() + total, buf.size() - total);
    if (n <= 0) break;
    total += size_t(n);
    if (total == buf.size()) buf.resize(buf.size() * 2);
  }
  close(fd);
  return total;
}

struct Stats {
  double min, median, max;
};

Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

template <typename F>
double Micros(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 3.0;
  if (rounds < 1 || megabytes <= 0) {
    std::fprintf(stderr, "usage: settings_bench [ROUNDS] [MEGABYTES]\n");
    return 2;
  }
  test_support::TempDir temp("zl-settings-bench");
  const Layout layouts[] = {{"game-last", false, true, false},
                           {"game-only", true, true, false},
                           {"missing", true, false, false},
                           {"short", true, false, true}};
  std::printf("%-10s %8s  %-32s %-32s %s\n", "layout", "MB", "plain read us (min/med/max)",
              "ReadProfileString us (min/med/max)", "ratio of medians");
  bool all_ok = true;
  for (const Layout& l : layouts) {
    const std::string path = temp / (std::string(l.name) + ".ini");
    const std::string text = MakeFile(l, size_t(megabytes * 1024 * 1024));
    std::ofstream(path, std::ios::binary) << text;
    std::vector<char> buf(text.size() + 1);
    const std::string expected = l.key_present ? "the one we want" : "dflt";
    std::vector<double> plain, profile;
    for (int r = 0; r < rounds + 1; ++r) {  // the first round only warms up
      size_t got = 0;
      double p = Micros([&] { got = PlainRead(path, buf); });
      if (got != text.size()) std::abort();
      std::string value;
      double q = Micros(
          [&] { local::ReadProfileString(path, "GAME", "lastservername", "dflt", &value).IgnoreError(); });
      if (value != expected) {
        std::fprintf(stderr, "%s: read \"%s\", expected \"%s\"\n", l.name, value.c_str(), expected.c_str());
        return 1;
      }
      if (r == 0) continue;
      plain.push_back(p);
      profile.push_back(q);
    }
    Stats a = Summary(plain), b = Summary(profile);
    double ratio = b.median / a.median;
    all_ok = all_ok && ratio <= 20;
    std::printf("%-10s %8.2f  %8.0f / %8.0f / %8.0f      %8.0f / %8.0f / %8.0f      %6.1f\n", l.name,
                double(text.size()) / (1024 * 1024), a.min, a.median, a.max, b.min, b.median, b.max, ratio);
  }
  std::printf("target: ratio at most 20: %s\n", all_ok ? "met" : "NOT met");

  // Writes in a row.
  const int writes = argc > 3 ? std::atoi(argv[3]) : 1000;
  const std::string data = temp / "data";
  const std::string file = data + "/ZUMRA/config.ini";
  const std::string start = MakeFile({"game-only", true, false, false}, size_t(1) << 20);
  auto fresh = [&] {
    std::system(("mkdir -p '" + data + "/ZUMRA'").c_str());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << start;
  };
  std::vector<double> each, batched;
  for (int r = 0; r < std::min(rounds, 5); ++r) {
    fresh();
    each.push_back(Micros([&] {
      for (int i = 0; i < writes; ++i)
        local::WriteProfileString(file, "Game", "Key" + std::to_string(i), std::to_string(i)).IgnoreError();
    }));
    fresh();
    batched.push_back(Micros([&] {
      local::PageSettings settings({[&] { return platform::StatusOr<std::string>(temp.path()); },
                                    [&] { return data; }, {}});
      for (int i = 0; i < writes; ++i)
        settings.WriteConfig("Key" + std::to_string(i), std::to_string(i)).IgnoreError();
      settings.Flush().IgnoreError();
    }));
    std::string last;
    local::ReadProfileString(file, "Game", "Key" + std::to_string(writes - 1), "", &last).IgnoreError();
    if (last != std::to_string(writes - 1)) {
      std::fprintf(stderr, "the batch lost its writes\n");
      return 1;
    }
  }
  Stats e = Summary(each), b = Summary(batched);
  std::printf("\n%d WriteConfig in a row into a 1 MB file, ms (min/med/max over %zu rounds):\n", writes, each.size());
  std::printf("  each written at once       %8.0f / %8.0f / %8.0f\n", e.min / 1e3, e.median / 1e3, e.max / 1e3);
  std::printf("  kept until the run ends    %8.0f / %8.0f / %8.0f   target <= 2000 ms: %s\n", b.min / 1e3,
              b.median / 1e3, b.max / 1e3, b.median <= 2e6 ? "met" : "NOT met");
  return 0;
}
