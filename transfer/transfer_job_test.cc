/*
 * Exercises a job alone, with no transfer behind it: the arguments read back, the reports passed
 * to a sink, and the silence after a cancel.
 */
#include "transfer/transfer_job.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TransferJob, KeepsWhatThePageGaveAndReportsUntilCancelled) {
  std::vector<std::pair<JobReport, std::string>> reports;
  // Captures `reports` by reference, so the vector is declared before the job that keeps a copy of
  // this sink.
  auto sink = [&](JobReport kind, const std::string& text) { reports.push_back({kind, text}); };
  platform::TransferOptions options;
  options.user_agent = "ua";
  TransferJob job(sink, DownloadArgs{"http://h/f", "/tmp/f", "\"a1\""}, options);
  EXPECT_EQ(job.url(), "http://h/f");
  EXPECT_EQ(job.file_path(), "/tmp/f");
  EXPECT_EQ(job.arg(), "\"a1\"");
  EXPECT_EQ(job.options().user_agent, "ua");
  // The transfer stops on the job's own flag, whatever the caller set.
  ASSERT_NE(job.options().cancel, nullptr);
  EXPECT_FALSE(job.options().cancel->load());

  job.Report(JobReport::kProgress, "{\"p\":25}");
  job.Report(JobReport::kProgress, "{\"p\":25}");  // equal reports go out again
  job.Cancel();
  // Read through the options, to show that Cancel sets the very flag handed to the transfer.
  EXPECT_TRUE(job.options().cancel->load());
  job.Report(JobReport::kDownloadEnded, "{\"p\":-1}");
  // Two entries for three calls: the end report came after Cancel and was dropped.
  EXPECT_EQ(reports, (std::vector<std::pair<JobReport, std::string>>{{JobReport::kProgress, "{\"p\":25}"},
                                                                      {JobReport::kProgress, "{\"p\":25}"}}));

  // The type of the argument struct picks the constructor; with HttpArgs the file path is left
  // empty.
  TransferJob request(sink, HttpArgs{"http://h/", "POST", "a=1", "t"}, {});
  EXPECT_EQ(request.verb(), "POST");
  EXPECT_EQ(request.body(), "a=1");
  EXPECT_EQ(request.arg(), "t");
  EXPECT_TRUE(request.file_path().empty());
}

}  // namespace
