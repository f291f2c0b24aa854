// The local Part reached through the dispatch, as the page reaches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/launcher_log.h"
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

// Each test builds its own LocalServices on this dispatcher and loop. Being locals of the test
// body, the services are destroyed before the fixture's members, as their constructor requires.
class LocalMethods : public testing::Test {
 protected:
  // Must run before a LocalServices is used, so that settings land in the temporary folder and not
  // in the user's own data. The final 1 replaces a value already in the environment.
  void SetUp() override { setenv("XDG_DATA_HOME", data_.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  test_support::TempDir temp_{"zl-app-local"};
  // Initialised from temp_, so it has to stay declared after it.
  const std::string data_ = temp_.path();
  platform::EventLoop loop_;
  bridge::Dispatcher dispatch_;
};

TEST_F(LocalMethods, SettingsAndPathsThroughTheDispatch) {
  LocalServices local(dispatch_, loop_);
  EXPECT_EQ(dispatch_.Call(bridge::kGetClientDirPath, {}), Value::String(data_ + "/ZUMRA/"));
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("Server"), Value::String("eu-1")}),
            Value::Null());
  // The key was written as "Server" and is found as "server", so lookup ignores case. The loop has
  // not turned since the write, so the value is read back while its flush is still waiting.
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("server"), Value::String("x")}),
            Value::String("eu-1"));
  // An absent key gives back the call's second argument, the default.
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("none"), Value::String("x")}),
            Value::String("x"));

  char exe[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string dir(exe, size_t(n));
  // Cuts at the last slash and drops it: the launcher folder comes without a trailing slash, while
  // the client folder above ends in one.
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(dispatch_.Call(bridge::kGetLanucherDirPath, {}), Value::String(dir));
}

// A script run's writes reach the file once the run has returned (the host
// is held meanwhile), in one rewrite; the page reads its own writes at once,
// and a program it starts finds them on disk.
TEST_F(LocalMethods, WritesOfOneRunReachTheFileWhenItEnds) {
  LocalServices local(dispatch_, loop_);
  const std::string file = data_ + "/ZUMRA/config.ini";
  // Reads in binary so that the "\r\n" line ends can be checked as stored. A file that does not
  // exist yet reads as empty text, which the check inside the held run relies on.
  auto disk = [&] {
    FILE* f = std::fopen(file.c_str(), "rb");
    std::string text;
    if (!f) return text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    return text;
  };
  auto write = [&](const char* key, const char* value) {
    EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String(key), Value::String(value)}), Value::Null());
  };
  {
    // Stands in for a running page script: while the hold lasts, the zero-delay flush timer
    // started by the first write cannot fire. The writes after it find the timer running and do
    // not start another.
    platform::HoldScope run(loop_);
    for (int i = 0; i < 100; ++i) write(("Key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    // Key7 was already written as "7" in the loop; the later value must win, both in the read
    // below and in the file.
    write("Key7", "seven");
    // Turns the loop until it has nothing left to run. Without this, the empty file below would
    // only show that the loop had no chance to flush.
    while (loop_.Iterate(false)) {
    }
    EXPECT_EQ(disk(), "");
    EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("key7"), Value::String("")}),
              Value::String("seven"));
    write("User", "alice");
  }
  // The hold is gone, so the timer may fire now. The limit of ten turns makes a flush that never
  // comes fail the checks below instead of hanging the test.
  for (int i = 0; i < 10 && disk().find("User=alice") == std::string::npos; ++i) loop_.Iterate(false);
  const std::string text = disk();
  EXPECT_NE(text.find("Key99=99\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Key7=seven\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("User=alice"), std::string::npos) << text;

  // Before a program starts, without waiting for the run to end.
  platform::HoldScope run(loop_);
  // Held again, so the only thing that can put this value on disk is the flush StartApp makes
  // before it starts the program.
  write("Server", "eu-2");
  EXPECT_EQ(disk().find("Server=eu-2"), std::string::npos);
  dispatch_.Call(bridge::kStartApp, {Value::String("/bin/true"), Value::String("")});
  EXPECT_NE(disk().find("Server=eu-2"), std::string::npos);
}

// What two launchers write at the same time, each in its own batch, all stays.
TEST_F(LocalMethods, BatchesOfTwoLaunchersLoseNoWrite) {
  {
    // Separate dispatchers and loops stand for two processes; what the two services share is the
    // settings file. Neither loop is turned, so no timer flushes and the order of the writes to
    // disk is fixed by the test.
    LocalServices first(dispatch_, loop_);
    bridge::Dispatcher other_dispatch;
    platform::EventLoop other_loop;
    LocalServices second(other_dispatch, other_loop);
    dispatch_.Call(bridge::kWriteConfig, {Value::String("A"), Value::String("1")});
    other_dispatch.Call(bridge::kWriteConfig, {Value::String("B"), Value::String("2")});
    dispatch_.Call(bridge::kWriteConfig, {Value::String("C"), Value::String("3")});
    // B reaches the file while A and C still wait in the first service. The first's later flush
    // must therefore merge into what the file holds by then; writing out an older picture of it
    // would lose B.
    second.FlushSettings();
  }  // the first writes what waits when it goes
  // A fresh service has no waiting writes of its own, so what it reads comes from the file.
  LocalServices reader(dispatch_, loop_);
  for (const char* key : {"A", "B", "C"})
    EXPECT_FALSE(dispatch_.Call(bridge::kReadConfig, {Value::String(key), Value::String("lost")}) ==
                 Value::String("lost")) << key;
}

TEST_F(LocalMethods, StartAppIsTrueAndGetErrorTellsWhy) {
  LocalServices local(dispatch_, loop_);
  // The return value carries no failure. The status returned beside it is what the dispatcher
  // records and GetError reads.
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
  // The line break in the key makes the write fail, yet the page still gets null, as for a write
  // that succeeds.
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("a\nb"), Value::String("v")}), Value::Null());
  EXPECT_EQ(error(), Value::Number(87));  // a key that cannot be stored
  // Calls that succeed leave it.
  EXPECT_EQ(dispatch_.Call(bridge::kWriteConfig, {Value::String("k"), Value::String("v")}), Value::Null());
  EXPECT_EQ(dispatch_.Call(bridge::kReadConfig, {Value::String("k"), Value::String("")}), Value::String("v"));
  EXPECT_EQ(error(), Value::Number(87));
  // Fails in another Part and replaces the 87, because both Parts report to the one record in the
  // dispatcher.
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
    // Once their Registration is destroyed with the service, the ids have no handler, and calling
    // one is a script error, not a false or null result.
    EXPECT_THROW(dispatch_.Call(id, {}), bridge::ScriptError);
  }
  EXPECT_EQ(dispatch_.Call(bridge::kUnZipFile, none), Value::Bool(false));
  // Another one registers them again.
  LocalServices again(dispatch_, loop_);
  // The 2 comes from the failed UnZipFile just above, which ran while no LocalServices existed:
  // the record belongs to the dispatcher and outlives the Part that reads it.
  EXPECT_EQ(dispatch_.Call(bridge::kGetError, {}), Value::Number(2));
}

TEST_F(LocalMethods, AFailedUnZipFileGivesItsNumberAndOneLogLineWithTheItemAndReason) {
  LocalServices local(dispatch_, loop_);
  RecordingPageSink sink;
  Transfers transfers(sink, dispatch_, loop_);
  const std::string logs = data_ + "/logs";
  LauncherLog log(logs, {});
  transfers.SetLog(&log);
  struct Case {
    const char* recipe;
    int error;  // what GetError gives
    const char* reason;
  } cases[] = {
      {"ppmd", 50, "item packed.txt: compression method 98 (PPMd) is not supported"},
      {"bad_crc", 13, "item bad.txt: the checksum differs"},
      {"cd_size_lies", 13, "item short.txt: data shorter than declared"},
      {"five_bad_third", 13, "item f3.txt: the checksum differs"},
  };
  // Rereads the whole log each time and keeps the UnZipFile lines, so the line that marks the
  // launcher's start is not counted.
  auto lines = [&] {
    std::ifstream f(logs + "/launcher.log");
    std::vector<std::string> found;
    for (std::string line; std::getline(f, line);)
      if (line.find("UnZipFile") != std::string::npos) found.push_back(line);
    return found;
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    const std::string zip = data_ + "/" + c.recipe + ".zip";
    // The archives are made by a script, so python3 must be on the path. An assertion, since
    // without the archive the call would fail for a different reason.
    ASSERT_EQ(std::system(("python3 '" ZL_SOURCE_DIR "/tests/integration/zip/make_archive.py' " +
                           std::string(c.recipe) + " '" + zip + "'")
                              .c_str()),
              0);
    EXPECT_EQ(dispatch_.Call(bridge::kUnZipFile, {Value::String(zip), Value::String(data_ + "/out")}),
              Value::Bool(false));
    EXPECT_EQ(dispatch_.Call(bridge::kGetError, {}), Value::Number(c.error));
    std::vector<std::string> now = lines();
    // Exactly one new line for each failed call. Asserted so that back() below is not reached with
    // an empty list.
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_NE(now.back().find(zip), std::string::npos) << now.back();
    EXPECT_NE(now.back().find(c.reason), std::string::npos) << now.back();
    before = now.size();
  }
}

// Writes to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void SayGoodbye() { std::fputs("exit handlers ran\n", stderr); }

TEST_F(LocalMethods, ExitEndsTheProgramOrdinarily) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // where locks held by other threads could stay locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // GLib may run threads here
  // The handler is registered inside the child, so its text appears only if kExit ends through
  // std::exit; an _exit would give the same code 0 but skip it.
  EXPECT_EXIT(
      {
        LocalServices local(dispatch_, loop_);
        std::atexit(SayGoodbye);
        dispatch_.Call(bridge::kExit, {});
      },
      testing::ExitedWithCode(0), "exit handlers ran");
}

}  // namespace
