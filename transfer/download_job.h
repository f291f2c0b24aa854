// The download job's report texts and arithmetic. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// The percentage of a progress callback: progress / max * 100.0 in double
// precision, truncated toward zero, not clamped. `max` must not be 0.
int ProgressPercent(uint32_t progress, uint32_t max);

// "{"p":%d}", or "{"p":%d,"arg":%s}" when `arg` is not empty; `arg` is
// inserted as it is, unquoted and unescaped.
std::string ProgressReport(int p, const std::string& arg);

// Byte counts of any size as the 32-bit pair of a progress callback: both
// are halved together until they fit, which keeps their ratio.
std::pair<uint32_t, uint32_t> ProgressCounts(uint64_t done, uint64_t total);

// The progress report of a download that has `done` of `total` bytes; none
// while the total is unknown (0). Equal percentages are reported again.
std::optional<std::string> DownloadProgressReport(uint64_t done, uint64_t total, const std::string& arg);
// The report a download ends with: 100 when it succeeded, else -1.
std::string DownloadEndReport(bool ok, const std::string& arg);
