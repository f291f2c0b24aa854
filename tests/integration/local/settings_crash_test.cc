// A writer killed in the middle of rewriting a settings file leaves the old
// or the new file, never a mix or a cut one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <chrono>
#include <thread>

#include "local/profile.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsCrash, KilledWriterLeavesOldOrNewFile) {
  test_support::TempDir temp("zl-crash");
  const std::string dir = temp.path(), file = temp / "config.ini";

  // A large file makes each rewrite long enough to be hit in the middle.
  std::string head = "; settings of the page\r\n[Other]\r\n";
  for (int i = 0; i < 40000; ++i) head += "key" + std::to_string(i) + "=some value of the page\r\n";
  head += "[Game]\r\nfirst=1\r\nk=";
  const std::string tail = "\r\nlast=2\r\n";
  const std::string a(100, 'a'), b(300, 'b');
  const std::string with_a = head + a + tail, with_b = head + b + tail;
  std::ofstream(file, std::ios::binary) << with_a;

  std::mt19937 random(12345);
  int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(ZL_SETTINGS_WRITER, ZL_SETTINGS_WRITER, file.c_str(), a.c_str(), b.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Let it finish two writes, timing one, then kill it at a random point of
    // a later one (the delay only spreads the kills; nothing waits on it).
    char c;
    ASSERT_EQ(read(out[0], &c, 1), 1) << "writer failed";
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(read(out[0], &c, 1), 1) << "writer failed";
    auto cycle = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(cycle * (random() % 1000) / 1000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out[0]);

    std::string now = Read(file);
    ASSERT_TRUE(now == with_a || now == with_b)
        << "round " << round << ": " << now.size() << " bytes";
    std::string last;
    EXPECT_TRUE(ReadProfileString(file, "Game", "last", "", &last).ok());
    EXPECT_EQ(last, "2");
  }
  // Temporary files of killed writes show that kills did land mid-write.
  std::string count = dir + "/count";
  std::system(("ls -A '" + dir + "' | grep -c '^[.]config' > '" + count + "'").c_str());
  RecordProperty("killed_mid_write", Read(count));
}

}  // namespace
}  // namespace local
