/*
 * Checks the download arithmetic and texts with fixed inputs and exact outputs, from the bare
 * percentage up to the complete report.
 */
#include "transfer/download_job.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ProgressPercent, QuotientFirstTimesHundredTruncated) {
  // The rows 29, 57 and 58 of 100 expect one less than the exact percentage, because the double
  // quotient times 100 lands just below the whole number. Multiplying before dividing would break
  // them.
  struct Case {
    uint32_t progress, max;
    int p;
  } cases[] = {
      {50, 200, 25},   {1, 3, 33},     {2, 3, 66},     {199, 200, 99},
      {300, 200, 150}, {29, 100, 28},  {57, 100, 56},  {58, 100, 57},
      {0, 7, 0},       {200, 200, 100}, {3000000000u, 4000000000u, 75},
      {UINT32_MAX, 1, 2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressPercent(c.progress, c.max), c.p) << c.progress << "/" << c.max;
}

TEST(ProgressReport, ExtraTextGoesInUnquoted) {
  EXPECT_EQ(ProgressReport(25, ""), "{\"p\":25}");
  EXPECT_EQ(ProgressReport(-1, ""), "{\"p\":-1}");
  EXPECT_EQ(ProgressReport(100, "abc"), "{\"p\":100,\"arg\":abc}");
  // The quotes in the output are the argument's own; none are added.
  EXPECT_EQ(ProgressReport(100, "\"x\""), "{\"p\":100,\"arg\":\"x\"}");
  EXPECT_EQ(ProgressReport(7, "{\"id\":3}"), "{\"p\":7,\"arg\":{\"id\":3}}");
}

TEST(ProgressCounts, LargeCountsKeepTheirRatio) {
  EXPECT_EQ(ProgressCounts(5, 10), (std::pair<uint32_t, uint32_t>{5, 10}));
  // 6 GiB of 8 GiB would wrap as 32-bit values; halved it stays 75 %.
  auto [done, total] = ProgressCounts(6ull << 30, 8ull << 30);
  // 8 GiB is 2^33, so both counts are halved twice, to 1.5 GiB of 2 GiB. One halving leaves 2^32,
  // still one too many for 32 bits.
  EXPECT_EQ(ProgressPercent(done, total), 75);
  EXPECT_LE(total, UINT32_MAX);
}

TEST(DownloadProgressReport, PercentagesAndNothingWithoutATotal) {
  EXPECT_EQ(DownloadProgressReport(10, 0, "\"a1\""), std::nullopt);
  EXPECT_EQ(DownloadProgressReport(0, 0, ""), std::nullopt);
  EXPECT_EQ(DownloadProgressReport(50, 200, "\"a1\""), "{\"p\":25,\"arg\":\"a1\"}");
  EXPECT_EQ(DownloadProgressReport(6ull << 30, 8ull << 30, ""), "{\"p\":75}");
  EXPECT_EQ(DownloadEndReport(true, "x"), "{\"p\":100,\"arg\":x}");
  EXPECT_EQ(DownloadEndReport(false, ""), "{\"p\":-1}");
}

}  // namespace
