// The local Part reached through the dispatch, as the page reaches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/local_services.h"
#include "app/transfers.h"
#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "platform/event_loop.h"
#include "tests/support/recording_page_sink.h"
#include "tests/support/temp_dir.h"

namespace {

using bridge::Value;

class LocalMethods : public testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", data_.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  test_support::TempDir temp_{"zl-app-local"};
  const std::string data_ = temp_.path();
  platform::EventLoop loop_;
  bridge::Dispatcher dispatch_;
};

TEST_F(LocalMethods, SettingsAndPathsThroughTheDispatch) {
  LocalServices local(dispatch_, loop_);
  EXPECT_EQ(dispatch_.Call(bridge::kGetClientDirPath, {}), Value::String(data_ + "/ZUMRA/"));
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("Server"), Value::String("eu-1")}),
            Value::Null());
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("server"), Value::String("x")}),
            Value::String("eu-1"));
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("none"), Value::String("x")}),
            Value::String("x"));

  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, size_t(n));
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(dispatch_.Call(bridge::kGetLanucherDirPath, {}), Value::String(dir));
}

TEST_F(LocalMethods, StartAppIsTrueAndGetErrorTellsWhy) {
  LocalServices local(dispatch_, loop_);
  EXPECT_EQ(dispatch_.Call(bridge::kStartApp,
                           {Value::String(data_ + "/no-such-game"), Value::String("-x")}),
            Value::Bool(true));
  EXPECT_EQ(dispatch_.Call(bridge::kGetError, {}), Value::Number(2));  // the original platform's file not found
}

TEST_F(LocalMethods, GetErrorKeepsTheLastFailureOnly) {
  LocalServices local(dispatch_, loop_);
  RecordingPageSink sink;
  Transfers transfers(sink, dispatch_, loop_);  // UnZipFile's Part, on the same dispatch
  auto error = [&] { return dispatch_.Call(bridge::kGetError, {}); };
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("a\nb"), Value::String("v")}), Value::Null());
  EXPECT_EQ(error(), Value::Number(87));  // a key that cannot be stored
  // Calls that succeed leave it.
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("k"), Value::String("v")}), Value::Null());
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("k"), Value::String("")}), Value::String("v"));
  EXPECT_EQ(error(), Value::Number(87));
  EXPECT_EQ(dispatch_.Call(bridge::kUnZipFile,
                           {Value::String(data_ + "/none.zip"), Value::String(data_ + "/out")}),
            Value::Bool(false));
  EXPECT_EQ(error(), Value::Number(2));
}

TEST_F(LocalMethods, ItsRowsGoWithThePartAndNoOtherPartsRows) {
  RecordingPageSink sink;
  Transfers transfers(sink, dispatch_, loop_);
  const std::vector<Value> none = {Value::String(data_ + "/none.zip"), Value::String(data_ + "/out")};
  { LocalServices local(dispatch_, loop_); }
  for (int id : {bridge::kGetClientDirPath, bridge::kGetError, bridge::kIsAdmin}) {
    SCOPED_TRACE(bridge::MethodById(id)->name);
    EXPECT_THROW(dispatch_.Call(id, {}), bridge::ScriptError);
  }
  EXPECT_EQ(dispatch_.Call(bridge::kUnZipFile, none), Value::Bool(false));
  // Another one registers them again.
  LocalServices again(dispatch_, loop_);
  EXPECT_EQ(dispatch_.Call(bridge::kGetError, {}), Value::Number(2));
}

void SayGoodbye() { std::fputs("exit handlers ran\n", stderr); }

TEST_F(LocalMethods, ExitEndsTheProgramOrdinarily) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // GLib may run threads here
  EXPECT_EXIT(
      {
        LocalServices local(dispatch_, loop_);
        std::atexit(SayGoodbye);
        dispatch_.Call(bridge::kExit, {});
      },
      testing::ExitedWithCode(0), "exit handlers ran");
}

}  // namespace
