#include "platform/net/url_download.h"

#include "platform/net/curl_jobs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Downloads of file:// addresses: real libcurl, real files, no server.
const TransferOptions kLocalFiles = [] {
  TransferOptions o;
  o.allow_file_urls = true;
  return o;
}();

class UrlDownloadTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_ / name; }
  static void Write(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir temp_{"zl-download"};
  const std::string dir_ = temp_.path();
};

TEST_F(UrlDownloadTest, SuccessReplacesTheTargetAndKeepsItsMode) {
  Write(Path("src"), "new content");
  Write(Path("dst"), "old");
  chmod(Path("dst").c_str(), 0751);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ASSERT_TRUE(UrlDownloadToFile("file://" + Path("src"), Path("dst"),
                                [&](uint64_t d, uint64_t t) { calls.push_back({d, t}); }, kLocalFiles)
                  .ok());
  EXPECT_EQ(Read(Path("dst")), "new content");
  struct stat st;
  ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dst", "src"}));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (std::pair<uint64_t, uint64_t>{11, 11}));
}

TEST_F(UrlDownloadTest, FailureLeavesTheOldFileAndNoTemporaryFile) {
  Write(Path("dst"), "old good file");
  Write(Path("notadir"), "x");
  struct Case {
    std::string url, target;
    int error;  // what the failure says
  } cases[] = {
      {"file://" + Path("missing"), Path("dst"), EIO},
      {"file://" + Path("dst"), Path("nodir/dst"), ENOENT},     // directories are not created
      {"file://" + Path("dst"), Path("notadir/dst"), ENOTDIR},  // a file in the way
      {"file://" + Path("dst"), dir_, EISDIR},                  // the target is a directory
      {"nosuchscheme://x/y", Path("dst"), EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.target);
    EXPECT_EQ(UrlDownloadToFile(c.url, c.target, nullptr, kLocalFiles).code(), c.error);
    EXPECT_EQ(Read(Path("dst")), "old good file");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"dst", "notadir"}));
  }
}

TEST_F(UrlDownloadTest, LocalFilesOnlyWhenAllowedAndReadOnlyTargetsStay) {
  Write(Path("src"), "new content");
  Write(Path("dst"), "old");
  EXPECT_FALSE(UrlDownloadToFile("file://" + Path("src"), Path("dst"), nullptr).ok());
  EXPECT_EQ(Read(Path("dst")), "old");

  chmod(Path("dst").c_str(), 0444);
  EXPECT_EQ(UrlDownloadToFile("file://" + Path("src"), Path("dst"), nullptr, kLocalFiles).code(), EACCES);
  EXPECT_EQ(Read(Path("dst")), "old");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(UrlDownloadTest, ProgressComesPerPercentOrIntervalNotPerChunk) {
  // 64 MiB, far more chunks than percentages.
  const uint64_t size = 64ull << 20;
  Write(Path("big"), "");
  ASSERT_EQ(truncate(Path("big").c_str(), off_t(size)), 0);
  using Clock = std::chrono::steady_clock;
  struct Call {
    Clock::time_point at;
    uint64_t done, total;
  };
  std::vector<Call> calls;
  ASSERT_TRUE(UrlDownloadToFile("file://" + Path("big"), Path("copy"), [&](uint64_t d, uint64_t t) {
                calls.push_back({Clock::now(), d, t});
              }, kLocalFiles).ok());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().done, size);
  EXPECT_EQ(calls.back().total, size);
  // Apart from the final call, a call repeats a percentage only after 100 ms.
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    const Call &a = calls[i - 1], &b = calls[i];
    EXPECT_LE(a.done, b.done);
    if (a.total && b.total && a.done * 100 / a.total == b.done * 100 / b.total) {
      EXPECT_GE(b.at - a.at, std::chrono::milliseconds(100)) << "call " << i;
    }
  }
}

TEST_F(UrlDownloadTest, TheFinalCountsComeOnceEvenWhenTheLastProgressHadThem) {
  // Small enough to come whole between two calls of the progress callback.
  Write(Path("small"), std::string(1000, 'x'));
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ASSERT_TRUE(UrlDownloadToFile("file://" + Path("small"), Path("copy"),
                                [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); }, kLocalFiles)
                  .ok());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t(1000), uint64_t(1000)));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), calls.back()), 1);
}

TEST(ReceiveBuffer, ALoneDownloadReadsLargeChunksAndAThousandShareABudget) {
  EXPECT_EQ(curl::ReceiveBufferFor(1), 512 * 1024);
  // A thousand started one after another, all running: each got the
  // buffer for the number running when it started.
  size_t sum = 0;
  for (size_t k = 1; k <= 1000; ++k) sum += size_t(curl::ReceiveBufferFor(k));
  EXPECT_LE(sum, size_t(64) << 20);  // 512 KiB each would be 500 MiB
  EXPECT_GE(curl::ReceiveBufferFor(100000), 16 * 1024);  // never below libcurl's default
}

// What each answer to a request means for the partial file, by its head.
TEST(CheckAnswer, A206ContinuesOnlyWhatWasAskedAndAnythingElseStartsOverOrFails) {
  using curl::Fit;
  auto head = [](long status, const std::string& range, long long length) {
    curl::AnswerHead h;
    h.status = status;
    h.content_length = length;
    if (!range.empty()) curl::ParseContentRange(range, &h);
    return h;
  };
  struct Case {
    const char* what;
    curl::AnswerHead head;
    long long asked_from, recorded_total;
    Fit::Kind kind;
    uint64_t offset;
    long long body, total;
  } cases[] = {
      {"the rest", head(206, "bytes 100-999/1000", 900), 100, 1000, Fit::kContinues, 100, 900, 1000},
      {"the rest, no length", head(206, "bytes 100-999/1000", -1), 100, -1, Fit::kContinues, 100, 900, 1000},
      {"a whole file", head(200, "", 1000), 100, 1000, Fit::kWhole, 0, 1000, 1000},
      {"a whole file of unknown length", head(200, "", -1), -1, -1, Fit::kWhole, 0, -1, -1},
      {"206 unasked", head(206, "bytes 0-999/1000", 1000), -1, -1, Fit::kFails, 0, 0, 0},
      {"another start", head(206, "bytes 101-999/1000", 899), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"no Content-Range", head(206, "", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"ends early", head(206, "bytes 100-998/1000", 899), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"unknown total", head(206, "bytes 100-999/*", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"another total", head(206, "bytes 100-1006/1007", 907), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"length disagrees", head(206, "bytes 100-999/1000", 800), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"junk range", head(206, "bytes 100-abc/1000", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"signed range", head(206, "bytes +100-999/1000", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"reversed range", head(206, "bytes 999-100/1000", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"trailing junk", head(206, "bytes 100-999/1000x", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
      {"another unit", head(206, "items 100-999/1000", 900), 100, 1000, Fit::kStartOver, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Fit fit = curl::CheckAnswer(c.head, c.asked_from, c.recorded_total);
    EXPECT_EQ(fit.kind, c.kind) << fit.why;
    if (c.kind == Fit::kContinues || c.kind == Fit::kWhole) {
      EXPECT_EQ(fit.offset, c.offset);
      EXPECT_EQ(fit.body_length, c.body);
      EXPECT_EQ(fit.total, c.total);
    }
  }
}

}  // namespace
}  // namespace platform
