// The local methods reached through the main window's dispatch, as the page
// reaches them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/login_dlg.h"
#include "bridge/method_table.h"
#include "platform/testing/temp_dir.h"

namespace {

using bridge::Value;

// Points the data directory at a fresh temporary folder for each test, so settings written by one
// test neither reach another nor touch the user's own.
class LocalMethods : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", data_.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  test_support::TempDir temp_{"zl-app-local"};
  // Initialised from temp_, so it has to be declared after it.
  const std::string data_ = temp_.path();
};

TEST_F(LocalMethods, SettingsAndPathsThroughTheDispatch) {
  CLoginDlg dlg("");
  EXPECT_EQ(dlg.CallMethod(bridge::kGetClientDirPath, {}), Value::String(data_ + "/ZUMRA/"));
  EXPECT_EQ(dlg.CallMethod(bridge::kWriteConfig, {Value::String("Server"), Value::String("eu-1")}),
            Value::Null());
  // Written as "Server" and read as "server": the key lookup ignores case.
  EXPECT_EQ(dlg.CallMethod(bridge::kReadConfig, {Value::String("server"), Value::String("x")}),
            Value::String("eu-1"));
  EXPECT_EQ(dlg.CallMethod(bridge::kReadConfig, {Value::String("none"), Value::String("x")}),
            Value::String("x"));

  char exe[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, size_t(n));
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(dlg.CallMethod(bridge::kGetLanucherDirPath, {}), Value::String(dir));
}

TEST_F(LocalMethods, StartAppIsTrueAndGetErrorTellsWhy) {
  CLoginDlg dlg("");
  EXPECT_EQ(dlg.CallMethod(bridge::kStartApp,
                           {Value::String(data_ + "/no-such-game"), Value::String("-x")}),
            Value::Bool(true));
  EXPECT_EQ(dlg.CallMethod(bridge::kGetError, {}), Value::Number(ENOENT));
  // A negative number passes the dispatch like any other.
  EXPECT_EQ(dlg.CallMethod(bridge::kLog, {Value::String("any"), Value::Number(-1)}), Value::Null());
}

TEST_F(LocalMethods, GetErrorKeepsTheLastFailureOnly) {
  CLoginDlg dlg("");
  auto error = [&] { return dlg.CallMethod(bridge::kGetError, {}); };
  // The write returns null even though it fails; only GetError shows the failure.
  EXPECT_EQ(dlg.CallMethod(bridge::kWriteConfig, {Value::String("a\nb"), Value::String("v")}), Value::Null());
  EXPECT_EQ(error(), Value::Number(EINVAL));  // a key that cannot be stored
  // Calls that succeed leave it.
  EXPECT_EQ(dlg.CallMethod(bridge::kWriteConfig, {Value::String("k"), Value::String("v")}), Value::Null());
  EXPECT_EQ(dlg.CallMethod(bridge::kReadConfig, {Value::String("k"), Value::String("")}), Value::String("v"));
  // Still EINVAL after a successful write and read: success does not clear the stored error.
  EXPECT_EQ(error(), Value::Number(EINVAL));
  EXPECT_EQ(dlg.CallMethod(bridge::kUnZipFile,
                           {Value::String(data_ + "/none.zip"), Value::String(data_ + "/out")}),
            Value::Bool(false));
  // A new failure replaces the old one, here EINVAL by ENOENT.
  EXPECT_EQ(error(), Value::Number(ENOENT));
}

void SayGoodbye() { std::fputs("exit handlers ran\n", stderr); }

TEST_F(LocalMethods, ExitEndsTheProgramOrdinarily) {
  // The threadsafe style runs the test binary afresh for the child process, instead of continuing
  // in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // GLib may run threads here
  // Both conditions must hold: exit code 0, and the handler's text on stderr, which an end through
  // _exit would not print.
  EXPECT_EXIT(
      {
        CLoginDlg dlg("");
        std::atexit(SayGoodbye);
        dlg.CallMethod(bridge::kExit, {});
      },
      testing::ExitedWithCode(0), "exit handlers ran");
}

}  // namespace
