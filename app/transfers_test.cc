// The transfer Part through its methods and a recording page sink, on a real
// loop: reports reach their page functions, a script error in one goes to
// the stop box, and nothing reaches the page once the Part is gone.
#include "app/transfers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "bridge/dispatcher.h"
#include "bridge/method_table.h"
#include "bridge/script_error.h"
#include "tests/support/recording_page_sink.h"

namespace {

using bridge::Value;

// Members are destroyed in reverse order, so the timer goes before the loop it runs on. Each test
// makes its Transfers as a local, which ends before the sink, dispatcher and loop it refers to.
class TransferPart : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zl-transfers-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/src") << std::string(300000, 'z');
    wake_.StartRepeating(10);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Runs the loop on the test's own thread, where reports are handled, so `done` can read the sink
  // without a lock. The comma drops Iterate's result: only the 30 second deadline gives false. It
  // is tested between iterations, and the timer's ticks keep those coming.
  bool SpinUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
      if (std::chrono::steady_clock::now() > end || !(loop_.Iterate(true), true)) return false;
    return true;
  }
  // rfind from position 0 can match only at the start, so this counts the calls that begin with
  // `prefix`.
  size_t Count(const std::string& prefix) const {
    return size_t(std::count_if(sink_.calls.begin(), sink_.calls.end(),
                                [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  // The jobs read file:// addresses here, which the launcher's never do.
  static platform::TransferOptions LocalFiles() {
    platform::TransferOptions o;
    o.allow_file_urls = true;
    return o;
  }
  Value Download(const std::string& file, const std::string& arg) {
    return dispatch_.Call(bridge::kDownloadFile, {Value::String("file://" + dir_ + "/src"),
                                                 Value::String(dir_ + "/" + file), Value::String(arg)});
  }

  std::string dir_;
  platform::EventLoop loop_;
  platform::Timer wake_{loop_, [] {}};
  bridge::Dispatcher dispatch_;
  RecordingPageSink sink_;
};

TEST_F(TransferPart, ReportsReachTheirPageFunctionsInOrder) {
  Transfers part(sink_, dispatch_, loop_, LocalFiles());
  EXPECT_EQ(Download("a", "7"), Value::Null());
  dispatch_.Call(bridge::kHttpRequest, {Value::String("http://127.0.0.1:1/x"), Value::String("GET"),
                                        Value::String(""), Value::String("news")});
  // The two jobs run independently and their reports may mix, so both are awaited before order is
  // checked.
  ASSERT_TRUE(SpinUntil([&] { return Count("DownloadFinishCallBack(") == 1 && Count("HttpReponse(") == 1; }));
  EXPECT_EQ(Count("HttpReponse(news,error)"), 1u);
  auto finish = std::find(sink_.calls.begin(), sink_.calls.end(), "DownloadFinishCallBack({\"p\":100,\"arg\":7})");
  ASSERT_NE(finish, sink_.calls.end());
  auto last_progress = std::find(sink_.calls.rbegin(), sink_.calls.rend(), "DownloadUpdateCallBack({\"p\":100,\"arg\":7})");
  ASSERT_NE(last_progress, sink_.calls.rend());
  // base() of a reverse iterator points one past its element. With the last full progress at index
  // 4 and the finish at 5, this compares 5 < 6.
  EXPECT_LT(last_progress.base() - sink_.calls.begin(), finish - sink_.calls.begin() + 1);
  std::ifstream got(dir_ + "/a");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}).size(), 300000u);
}

TEST_F(TransferPart, AScriptErrorInAReportGoesToTheStopBoxAndLaterReportsStillCome) {
  Transfers part(sink_, dispatch_, loop_, LocalFiles());
  sink_.on_call = [](PageFunction f, std::string_view) {
    if (f == PageFunction::kDownloadUpdateCallBack) throw bridge::ScriptError("progress failed");
  };
  Download("b", "");
  ASSERT_TRUE(SpinUntil([&] { return Count("DownloadFinishCallBack(") == 1; }));
  // The number of progress reports is not fixed, so at least one stop box is asked for.
  EXPECT_GE(Count("stop box: progress failed"), 1u);
  // An empty argument leaves "arg" out of the report.
  EXPECT_EQ(sink_.calls.back(), "DownloadFinishCallBack({\"p\":100})");
}

TEST_F(TransferPart, NothingReachesThePageOnceThePartIsGone) {
  {
    Transfers part(sink_, dispatch_, loop_, LocalFiles());
    // The page blocks in the first report; the Part ends meanwhile.
    sink_.on_call = [&](PageFunction, std::string_view) { sink_.on_call = nullptr; };
    // Several jobs are started so that some may still be running when the block ends.
    for (int i = 0; i < 5; ++i) Download("c" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(SpinUntil([&] { return !sink_.calls.empty(); }));
  }
  const size_t seen = sink_.calls.size();
  // Iterate(false) does not wait; the passes give any report left in the loop a chance to show
  // itself.
  for (int i = 0; i < 20; ++i) loop_.Iterate(false);
  EXPECT_EQ(sink_.calls.size(), seen);
  EXPECT_THROW(Download("late", ""), bridge::ScriptError) << "its methods went with it";
}

}  // namespace
