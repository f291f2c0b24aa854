/*
 * Turns a download's byte counts into the short JSON texts it reports. A progress report shrinks
 * both counts to 32 bits, takes their percentage and wraps it in text; an end report skips the
 * arithmetic and uses a fixed 100 or -1.
 */
#include "transfer/download_job.h"

#include <cstdio>

int ProgressPercent(uint32_t progress, uint32_t max) {
  // Dividing first shows in the result: 29 of 100 gives 28.999..., which truncates to 28.
  double p = double(progress) / double(max) * 100.0;
  // Beyond int (progress more than 21 million times max) the conversion
  // would be undefined; such a count is nonsense either way.
  if (p >= 2147483647.0) return 2147483647;
  return int(p);
}

std::string ProgressReport(int p, const std::string& arg) {
  char number[16];
  snprintf(number, sizeof number, "%d", p);
  std::string text = "{\"p\":";
  text += number;
  if (!arg.empty()) {
    text += ",\"arg\":";
    text += arg;
  }
  text += '}';
  return text;
}

std::pair<uint32_t, uint32_t> ProgressCounts(uint64_t done, uint64_t total) {
  while (done > UINT32_MAX || total > UINT32_MAX) {
    done >>= 1;
    total >>= 1;
  }
  return {uint32_t(done), uint32_t(total)};
}

std::optional<std::string> DownloadProgressReport(uint64_t done, uint64_t total, const std::string& arg) {
  auto [progress, max] = ProgressCounts(done, total);
  // Tested after the halving, which can itself bring a small total to 0: 2^32 of 1 becomes 2^31 of
  // 0.
  if (max == 0) return std::nullopt;
  return ProgressReport(ProgressPercent(progress, max), arg);
}

std::string DownloadEndReport(bool ok, const std::string& arg) { return ProgressReport(ok ? 100 : -1, arg); }
