/*
 * Runs real jobs through TransferWorkers and checks what reaches the log. Each test starts its
 * jobs, waits until the reports or the job count show they are finished, and only then reads the
 * entries. The log belongs to the fixture and the workers to the test body, so the workers are
 * destroyed first, while their sink still has its target.
 */
#include "transfer/transfer_workers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/report_log.h"

namespace {

class TransferWorkersTest : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a job opens it.
  void SetUp() override { std::ofstream(dir_ + "/src") << std::string(100000, 'z'); }
  // Must stay above `dir_`, which is initialised from it: members are built in the order of their
  // declaration.
  test_support::TempDir temp_{"zl-workers"};
  const std::string dir_ = temp_.path();
  // The workers read file:// addresses here, which the launcher's never do.
  static platform::TransferOptions LocalFiles() {
    platform::TransferOptions o;
    o.allow_file_urls = true;
    return o;
  }
  ReportLog log_;
};

TEST_F(TransferWorkersTest, DownloadReportsThroughTheMainThreadAndEndsOnce) {
  TransferWorkers workers(log_.Sink(), LocalFiles());
  std::string src = "file://" + dir_ + "/src";
  ASSERT_TRUE(workers.DownloadFile(src.c_str(), (dir_ + "/a").c_str(), "\"a\""));
  ASSERT_TRUE(workers.DownloadFile(src.c_str(), (dir_ + "/b").c_str(), nullptr));
  // The null address is stored as empty. The job still starts, and its failure arrives as a -1
  // report.
  ASSERT_TRUE(workers.DownloadFile(nullptr, (dir_ + "/c").c_str(), "c"));
  ASSERT_TRUE(log_.WaitFor([&] { return log_.Count(JobReport::kDownloadEnded) == 3; }));
  // Waited for separately: a job counts as running until its sink call has returned and the
  // reporter has marked it done, which is later than the entry appearing in the log.
  ASSERT_TRUE(log_.WaitFor([&] { return workers.Running() == 0; }));

  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, "\"a\""),
            std::vector<std::string>{"{\"p\":100,\"arg\":\"a\"}"});
  // With its closing brace the needle matches job b alone, whose null argument leaves out the
  // "arg" part.
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, "{\"p\":100}"), std::vector<std::string>{"{\"p\":100}"});
  EXPECT_EQ(log_.Texts(JobReport::kDownloadEnded, "c}"), std::vector<std::string>{"{\"p\":-1,\"arg\":c}"});
  // Job a: progress, ending with 100 before its end report.
  auto progress = log_.Texts(JobReport::kProgress, "\"a\"");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "{\"p\":100,\"arg\":\"a\"}");
  size_t last_progress = 0, end = 0;
  for (size_t i = 0; i < log_.entries.size(); ++i) {
    // Reports of the three jobs may interleave, so only those of job a are compared. The loop
    // leaves the index of its last progress report and of its end report.
    if (log_.entries[i].text.find("\"a\"") == std::string::npos) continue;
    (log_.entries[i].kind == JobReport::kProgress ? last_progress : end) = i;
  }
  EXPECT_LT(last_progress, end);
}

TEST_F(TransferWorkersTest, ReportsAfterTheDispatchClosedAreDroppedWithoutAHang) {
  TransferWorkers workers(log_.Sink(), LocalFiles());
  // Closed before the first job starts, so no report can get into the log earlier.
  log_.CloseDispatch();
  std::string src = "file://" + dir_ + "/src";
  ASSERT_TRUE(workers.DownloadFile(src.c_str(), (dir_ + "/a").c_str(), "x"));
  ASSERT_TRUE(workers.HttpRequest("http://127.0.0.1:1/", "GET", "", "t"));
  // The count reaches 0 only after each job's last sink call has returned, so this also shows that
  // no reporter is stuck.
  ASSERT_TRUE(log_.WaitFor([&] { return workers.Running() == 0; }));
  EXPECT_TRUE(log_.entries.empty());
}

TEST_F(TransferWorkersTest, AnAddressThatCannotBeSplitGetsNoReply) {
  TransferWorkers workers(log_.Sink(), LocalFiles());
  // HttpRequest returns true even here: the job is accepted, then ended at once without a transfer
  // or a report.
  for (const char* url : {"", "no-scheme.example/x", "http://h:99999/", "ftp://h/f"})
    ASSERT_TRUE(workers.HttpRequest(url, "GET", "", "t"));
  ASSERT_TRUE(workers.HttpRequest(nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(log_.WaitFor([&] { return workers.Running() == 0; }));
  EXPECT_TRUE(log_.entries.empty());
}

}  // namespace
