// Two processes rewriting one settings file at the same time: each write
// reads the file, changes one line and puts the file back, so without a lock
// between them one process's write can undo the other's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "local/profile.h"
#include "local/unprivileged_test.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

constexpr int kWriters = 2;
constexpr int kWritesEach = 300;

std::string Key(int writer, int i) { return "w" + std::to_string(writer) + "_" + std::to_string(i); }

// Starts the writers together and waits for them; true when every write of
// every writer said it was done.
bool RunWriters(const std::string& file) {
  int go[2];
  if (pipe(go) != 0) return false;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // the end of the pipe is the start
      for (int i = 0; i < kWritesEach; ++i)
        if (!WriteProfileString(file, "Game", Key(w, i), std::to_string(i)).ok()) _exit(1);
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);
  bool all = true;
  for (pid_t pid : pids) {
    int status = 0;
    all = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

struct LockCase {
  const char* what;
  const char* name;
  mode_t folder_mode;  // 0555: the file is rewritten in place
  bool file_exists;    // else both writers make it
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class SettingsLock : public testing::TestWithParam<LockCase> {};

TEST_P(SettingsLock, TwoWritersLoseNoWrite) {
  test_support::TempDir temp("zl-lock");
  const std::string file = temp / "config.ini";
  const std::string start = "; shared\r\n[Game]\r\nfirst=1\r\n";
  if (GetParam().file_exists) {
    std::ofstream(file, std::ios::binary) << start;
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  }
  ASSERT_EQ(chmod(temp.path().c_str(), GetParam().folder_mode), 0);

  EXPECT_TRUE(RunUnprivileged([&] { return RunWriters(file); }));

  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  int lost = 0;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kWritesEach; ++i)
      if (FindProfileValue(text, "Game", Key(w, i)) != std::to_string(i)) ++lost;
  EXPECT_EQ(lost, 0) << "of " << kWriters * kWritesEach << " writes";
  EXPECT_EQ(text.rfind(GetParam().file_exists ? start : "[Game]\r\n", 0), 0u);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(system(("test $(ls -A '" + temp.path() + "' | wc -l) -eq 1").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsLock,
    testing::Values(LockCase{"file replaced in a folder that may be written", "Replaced", 0777, true},
                    LockCase{"file rewritten in place in a folder that may not", "InPlace", 0555, true},
                    LockCase{"no file yet: both make it", "Made", 0777, false}),
    [](const testing::TestParamInfo<LockCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace local
