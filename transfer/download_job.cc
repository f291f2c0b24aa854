// The download job of DownLoadThread and its report texts.
#include "transfer/download_job.h"

#include <cstdio>

#include "platform/net/url_download.h"
#include "transfer/down_load_thread.h"

int ProgressPercent(uint32_t progress, uint32_t max) {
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

void DownLoadThread::OnProgress(uint32_t progress, uint32_t progress_max) {
  if (progress_max == 0) return;
  Report(JobReport::kProgress, ProgressReport(ProgressPercent(progress, progress_max), m_strArg));
}

void DownLoadThread::OnStartDownload() {
  bool ok = platform::UrlDownloadToFile(
      m_strUrl, m_strFilePath,
      [this](uint64_t done, uint64_t total) {
        auto [progress, max] = ProgressCounts(done, total);
        OnProgress(progress, max);
      },
      options_).ok();
  Report(JobReport::kDownloadEnded, ProgressReport(ok ? 100 : -1, m_strArg));
}
