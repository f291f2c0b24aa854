// Starting programs, documents and the elevated copy for real, with stub
// programs standing in for the desktop's handler, the Windows runner and the
// elevation helper.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "local/services.h"
#include "tests/integration/local/stub_programs.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

std::string g_root;  // this process's folder of stubs and records

using stubs::AsPath;
using stubs::Exists;
using stubs::Lines;
using stubs::Read;
using stubs::WaitFor;
using stubs::Write;

// The path of a record in this process's folder, with no record there yet.
std::string Fresh(const std::string& name) {
  std::string path = g_root + "/" + name;
  unlink(path.c_str());
  return path;
}

// A stub that records how it was started into <root>/<record>.
std::string Recorder(const std::string& record) { return stubs::Recorder(g_root + "/" + record); }

// Children of this process that ended and were never reaped.
int Zombies() {
  int n = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    std::string stat = Read(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (state == 'Z' && parent == getpid()) ++n;
  }
  if (proc) closedir(proc);
  return n;
}

// Stubs shared by the tests; set up before any test runs, as GIO reads its
// handlers once per process.
class Stubs : public testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<test_support::TempDir>("zl-services");
    g_root = root_->path();
    for (const char* d : {"/data", "/data/applications", "/config", "/cwd", "/nobin"})
      mkdir((g_root + d).c_str(), 0755);
    Write(g_root + "/handler.sh", Recorder("opened"), 0755);
    Write(g_root + "/data/applications/zl-stub.desktop",
          "[Desktop Entry]\nType=Application\nName=Stub\nExec=" + g_root +
              "/handler.sh %u\nMimeType=text/plain;application/octet-stream;"
              "application/x-ms-dos-executable;x-scheme-handler/https;\n",
          0644);
    const std::string types[] = {"text/plain", "application/octet-stream",
                                 "application/x-ms-dos-executable",
                                 "application/x-msdos-program", "x-scheme-handler/https"};
    std::string list = "[Default Applications]\n";
    for (const std::string& t : types) list += t + "=zl-stub.desktop\n";
    Write(g_root + "/config/mimeapps.list", list, 0644);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    Write(g_root + "/stop", "", 0644);
    root_.reset();
  }

 private:
  std::unique_ptr<test_support::TempDir> root_;
};

const auto* const g_stubs = testing::AddGlobalTestEnvironment(new Stubs);

// The game starts in its own folder, wherever the launcher was started
// from, and without the launcher's own switches.
TEST(StartApp, RunsAnExecutableWithItsWordsAndNothingOfOurs) {
  const std::string script = g_root + "/rec.sh";
  Write(script, Recorder("started"), 0755);
  // Descriptors a careless start would hand on: a pipe and a socket, both
  // without close-on-exec.
  int pipe_fds[2], sock_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock_fds), 0);
  ASSERT_EQ(chdir((g_root + "/cwd").c_str()), 0);
  setenv("ZUMRA_TRACE", "1", 1);
  setenv("ZUMRA_DEV", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);  // the player's, not ours

  const std::string out = Fresh("started");
  EXPECT_TRUE(StartApp(script, "--user O'Brien --dir C:\\Games \"a b\" \"\" $HOME").ok());
  unsetenv("ZUMRA_TRACE");
  unsetenv("ZUMRA_DEV");
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  std::string record = Read(out);
  EXPECT_EQ(Lines(record, "arg="),
            (std::vector<std::string>{"<--user>", "<O'Brien>", "<--dir>", "<C:\\Games>", "<a b>", "<>", "<$HOME>"}));
  EXPECT_EQ(Lines(record, "cwd="), std::vector<std::string>{g_root});
  EXPECT_EQ(Lines(record, "env="), std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER"});
  // Not our child, so never our zombie.
  EXPECT_NE(Lines(record, "ppid="), std::vector<std::string>{std::to_string(getpid())});
  std::vector<std::string> ours;
  for (int fd : {pipe_fds[0], sock_fds[0]}) {
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    ours.push_back(std::to_string(st.st_ino));
  }
  for (const std::string& target : Lines(record, "fd="))
    for (const std::string& inode : ours)
      EXPECT_EQ(target.find("[" + inode + "]"), std::string::npos) << target;
  for (int fd : {pipe_fds[0], pipe_fds[1], sock_fds[0], sock_fds[1]}) close(fd);
  EXPECT_EQ(Zombies(), 0);
}

TEST(StartApp, NameInTheCurrentDirectoryAndEmptyParameters) {
  Write(g_root + "/cwd/here.sh", Recorder("here"), 0755);
  ASSERT_EQ(chdir((g_root + "/cwd").c_str()), 0);
  const std::string out = Fresh("here");
  EXPECT_TRUE(StartApp("here.sh", "").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  EXPECT_TRUE(Lines(Read(out), "arg=").empty());
  EXPECT_EQ(Lines(Read(out), "cwd="), std::vector<std::string>{g_root + "/cwd"});
}

TEST(StartApp, NothingThereIsNoSuchFile) {
  for (const std::string& file : {g_root + "/no-such-program", std::string("zl-no-such-program"),
                                  std::string("")})
    EXPECT_EQ(StartApp(file, "-x").code(), ENOENT) << file;
}

TEST(StartApp, ExecutableThatCannotRunSaysWhy) {
  Write(g_root + "/broken", "#!/nonexistent/interpreter\n", 0755);
  EXPECT_EQ(StartApp(g_root + "/broken", "").code(), ENOENT);  // no such interpreter
}

TEST(StartApp, DocumentOpensWithItsHandler) {
  // A script that may not be executed is a document too.
  const std::string doc = g_root + "/notes.sh";
  Write(doc, "#!/bin/sh\ntouch " + Fresh("ran") + "\n", 0644);
  const std::string out = Fresh("opened");
  EXPECT_TRUE(StartApp(doc, "-ignored").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  std::vector<std::string> args = Lines(Read(out), "arg=");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(AsPath(args[0]), "<" + doc + ">");
  EXPECT_FALSE(Exists(g_root + "/ran"));
  EXPECT_TRUE(WaitFor([] { return Zombies() == 0; })) << "the handler was never reaped";
}

TEST(OpenUrl, AddressGoesToItsHandler) {
  const std::string out = Fresh("opened");
  EXPECT_TRUE(OpenUrl("https://example.com/news?id=1").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  EXPECT_EQ(Lines(Read(out), "arg="),
            std::vector<std::string>{"<https://example.com/news?id=1>"});
}

TEST(OpenUrl, RelativePathIsAFileOfTheCurrentDirectoryNeverAnOption) {
  ASSERT_EQ(chdir((g_root + "/cwd").c_str()), 0);
  mkdir((g_root + "/cwd/-n").c_str(), 0755);
  for (const stubs::RelativeTarget& t : stubs::kOptionLikeTargets) {
    Write(g_root + "/cwd/" + t.file, "text", 0644);
    const std::string out = Fresh("opened");
    EXPECT_TRUE(OpenUrl(t.text).ok()) << t.text;
    ASSERT_TRUE(WaitFor([&] { return Exists(out); })) << t.text;
    std::vector<std::string> args = Lines(Read(out), "arg=");
    ASSERT_EQ(args.size(), 1u) << t.text;
    EXPECT_EQ(AsPath(args[0]), "<" + g_root + "/cwd/" + t.file + ">") << t.text;
  }
}

TEST(StartApp, WindowsProgramRunsThroughTheRunner) {
  Write(g_root + "/runner.sh", Recorder("ran-exe"), 0755);
  setenv(kExeRunnerVariable, (g_root + "/runner.sh --flag").c_str(), 1);
  const std::string exe = g_root + "/Game.EXE";
  Write(exe, "MZ", 0644);
  std::string out = Fresh("ran-exe");
  EXPECT_TRUE(StartApp(exe, "-x \"y z\"").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  EXPECT_EQ(Lines(Read(out), "arg="),
            (std::vector<std::string>{"<--flag>", "<" + exe + ">", "<-x>", "<y z>"}));
  // A relative path that looks like an option reaches the runner as a path
  // (made absolute, since the game starts in its own folder).
  mkdir((g_root + "/cwd/-v").c_str(), 0755);
  Write(g_root + "/cwd/-v/game.exe", "MZ", 0644);
  ASSERT_EQ(chdir((g_root + "/cwd").c_str()), 0);
  out = Fresh("ran-exe");
  EXPECT_TRUE(StartApp("-v/game.exe", "").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  EXPECT_EQ(Lines(Read(out), "arg="), (std::vector<std::string>{"<--flag>", "<" + g_root + "/cwd/-v/game.exe>"}));
}

TEST(StartApp, WindowsProgramWithoutRunnerOpensWithItsHandler) {
  unsetenv(kExeRunnerVariable);
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (g_root + "/nobin").c_str(), 1);  // no wine
  const std::string exe = g_root + "/game.exe";
  Write(exe, "MZ", 0644);
  const std::string out = Fresh("opened");
  EXPECT_TRUE(StartApp(exe, "-x").ok());
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
  std::vector<std::string> args = Lines(Read(out), "arg=");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(AsPath(args[0]), "<" + exe + ">");
  setenv("PATH", path.c_str(), 1);
}

// ---- the elevated copy ----

struct Elevation {
  const char* what;
  const char* helper;   // the stub helper's body; "$@" is what it is to run
  const char* program;  // the stub launcher's body after its record
  bool started;
};

void PrintTo(const Elevation& e, std::ostream* os) { *os << e.what; }

class RequestAdministratorTest : public testing::TestWithParam<Elevation> {};

TEST_P(RequestAdministratorTest, AnswersWhetherTheCopyStarted) {
  const Elevation& e = GetParam();
  const std::string helper = g_root + "/helper";
  Write(helper, std::string("#!/bin/sh\n") + e.helper + "\n", 0755);
  // Named like a launcher; waits for the test's end when asked to stay.
  const std::string launcher = g_root + "/zumra-launcher";
  Write(launcher, Recorder("elevated") + e.program + "\n", 0755);
  setenv(kElevationHelperVariable, helper.c_str(), 1);
  setenv("DISPLAY", ":42", 1);
  const std::string out = Fresh("elevated");
  Fresh("stop");

  platform::Status status = RequestAdministrator(launcher);
  EXPECT_EQ(status.ok(), e.started) << e.what << ": " << status.message();
  if (e.started) {
    ASSERT_TRUE(WaitFor([&] { return Exists(out); }));
    std::string record = Read(out);
    EXPECT_TRUE(Lines(record, "arg=").empty()) << e.what;
    EXPECT_EQ(Lines(record, "display="), std::vector<std::string>{":42"}) << e.what;
  } else {
    EXPECT_EQ(status.code(), ECANCELED) << e.what;
    EXPECT_FALSE(Exists(out)) << e.what;
  }
  Write(g_root + "/stop", "", 0644);
}

// Runs until the test writes "stop" or its folder goes.
const char kStay[] =
    "d=$(dirname \"$0\"); while [ -d \"$d\" ] && [ ! -e \"$d/stop\" ]; do sleep 0.02; done";

INSTANTIATE_TEST_SUITE_P(
    Helpers, RequestAdministratorTest,
    testing::Values(
        // Like pkexec: becomes the program, in a cleaned environment.
        Elevation{"helper that becomes the program", "exec /usr/bin/env -i \"$@\"", kStay, true},
        // Like sudo: stays as the program's parent.
        Elevation{"helper that runs the program below it", "/usr/bin/env -i \"$@\"; exit $?", kStay,
                  true},
        Elevation{"program that ends at once", "exec /usr/bin/env -i \"$@\"", "exit 0", true},
        // pkexec's answers when the user dismisses the prompt or fails it.
        Elevation{"user dismissed the prompt", "exit 126", "", false},
        Elevation{"user not authorised", "exit 127", "", false}));

TEST(RequestAdministrator, MissingHelperIsFalse) {
  setenv(kElevationHelperVariable, (g_root + "/no-such-helper").c_str(), 1);
  EXPECT_EQ(RequestAdministrator(g_root + "/zumra-launcher").code(), ENOENT);
}

TEST(GetLocalIP, IsDottedDecimal) {
  std::string ip;
  GetLocalIP(&ip).IgnoreError();  // some address whatever happened
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ip, m, std::regex(R"((\d+)\.(\d+)\.(\d+)\.(\d+))"))) << ip;
  for (int i = 1; i <= 4; ++i) EXPECT_LE(std::stoi(m[i]), 255) << ip;
}

}  // namespace
}  // namespace local
