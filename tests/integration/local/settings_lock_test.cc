// Two processes rewriting one settings file at the same time: each write
// reads the file, changes one line and puts the file back, so without a lock
// between them one process's write can undo the other's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "local/profile.h"
#include "platform/os/end_signal.h"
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
  // The writers' own data folder, where their lock goes when the settings'
  // folder is not theirs.
  test_support::TempDir data("zl-lock-data");
  ASSERT_EQ(chmod(data.path().c_str(), 0777), 0);
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);

  EXPECT_TRUE(RunUnprivileged([&] { return RunWriters(file); }));
  unsetenv("XDG_DATA_HOME");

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
  // Nothing but the file (and, in a folder of the writers' own, their lock)
  // is left in the folder.
  EXPECT_EQ(system(("test \"$(ls -A '" + temp.path() + "' | grep -v '^\\.config\\.ini\\.lock$' | wc -l)\" -eq 1").c_str()), 0);
}

// A process that holds an flock on `path` until it is destroyed, as `uid`
// (through setpriv) when root runs the tests.
class Holder {
 public:
  Holder(const std::string& path, uid_t uid) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // flock and its sleep end together
      const std::string id = std::to_string(uid);
      if (geteuid() == 0 && uid != 0)
        execlp("setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(), "--clear-groups",
               "flock", "--shared", path.c_str(), "sleep", "60", (char*)nullptr);
      execlp("flock", "flock", path.c_str(), "sleep", "60", (char*)nullptr);
      _exit(127);
    }
    // Held once a lock of our own cannot be had.
    for (int i = 0; i < 500 && !Held(path); ++i) usleep(10000);
  }
  ~Holder() {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  static bool Held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
  }

 private:
  pid_t pid_ = -1;
};

// Anyone who may read the installed settings could hold a lock on them; the
// player's write must not wait for that.
TEST(SettingsLockOfOthers, AnotherUsersLockOnTheFileHoldsNoWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: two users";
  test_support::TempDir temp("zl-lock-users");
  ASSERT_EQ(chmod(temp.path().c_str(), 0755), 0);  // the installed folder: anyone may read
  const std::string file = temp / "config.ini";
  std::ofstream(file, std::ios::binary) << "[Game]\r\nfirst=1\r\n";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  Holder other(file, 65534);  // "nobody" reads the file and holds a lock on it
  ASSERT_TRUE(Holder::Held(file));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteProfileString(file, "Game", "second", "2").ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(FindProfileValue(text.str(), "Game", "second"), "2");
}

// This user's own other writer that never lets go: the wait ends after 2 s
// and the write goes on (said once); a signal that ends the launcher ends
// the wait at once.
TEST(SettingsLockOfOthers, TheWaitIsBoundedAndASignalEndsIt) {
  test_support::TempDir temp("zl-lock-wait");
  const std::string file = temp / "config.ini";
  Holder self(temp / ".config.ini.lock", geteuid());
  ASSERT_TRUE(Holder::Held(temp / ".config.ini.lock"));
  std::vector<std::string> notices;
  SetLockNotice([&](const std::string& t) { notices.push_back(t); });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteProfileString(file, "Game", "k", "1").ok());
  ASSERT_TRUE(WriteProfileString(file, "Game", "k", "2").ok());
  const auto took = std::chrono::steady_clock::now() - start;
  SetLockNotice(nullptr);
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_EQ(notices.size(), 1u);

  // In a child: the ending signal's own handler only notes it, as GLib's
  // does, while the write waits on this thread.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, [](int) {});
    platform::NoteEndSignals();
    alarm(20);
    kill(getpid(), SIGTERM);
    _exit(WriteProfileString(file, "Game", "k", "3").code() == ECANCELED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsLock,
    testing::Values(LockCase{"file replaced in a folder that may be written", "Replaced", 0777, true},
                    LockCase{"file rewritten in place in a folder that may not", "InPlace", 0555, true},
                    LockCase{"no file yet: both make it", "Made", 0777, false}),
    [](const testing::TestParamInfo<LockCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace local
