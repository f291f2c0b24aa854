/*
 * Exercises LogFile against real files in a temporary folder. The tests read every generation back
 * from disk and check the bound, the order of the kept lines, the cutting of long lines and the
 * permissions. Each test gets its own folder, so none sees files of another.
 */
#include "local/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace local {
namespace {

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/zl-log-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root_ = tmpl;
    // Neither level exists yet, so the first append has to create both; the trailing slash checks
    // that the constructor strips it.
    dir_ = root_ + "/data/ZUMRA/";
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_, dir_;
};

TEST_F(LogFileTest, FilesStayWithinTheirBoundAndKeepTheNewestLinesInOrder) {
  constexpr size_t kBound = 100;
  constexpr int kKeep = 3;
  std::vector<std::string> written;
  auto write = [&](LogFile& log, int from, int to) {
    for (int i = from; i < to; ++i) {
      // The padding varies from 0 to 16 dots, so rotations fall at differing fill levels.
      written.push_back("line " + std::to_string(i) + std::string(size_t(i % 17), '.'));
      ASSERT_TRUE(log.Append(written.back()));
    }
  };
  {
    LogFile log(dir_, "launcher.log", kBound, kKeep);
    write(log, 0, 40);
  }
  // A later run goes on with the same files.
  LogFile log(dir_, "launcher.log", kBound, kKeep);
  write(log, 40, 90);

  std::string all;
  for (int g = kKeep - 1; g >= 0; --g) {
    std::string text = Read(log.PathOf(g));
    EXPECT_LE(text.size(), kBound) << log.PathOf(g);
    EXPECT_FALSE(text.empty()) << log.PathOf(g);
    all += text;
  }
  // With kKeep at 3 the generations are 0 to 2, so a .3 would mean the oldest file was not
  // dropped.
  EXPECT_FALSE(Exists(log.PathOf(kKeep)));
  // What is kept is the tail of what was written, whole lines in order, and
  // more than the newest file alone could hold.
  std::string tail;
  // Collects whole lines from the newest backwards until they are as long as the kept text; a
  // lost, split or reordered line makes the comparison fail.
  for (auto it = written.rbegin(); it != written.rend() && tail.size() < all.size(); ++it)
    tail = *it + "\n" + tail;
  EXPECT_EQ(all, tail);
  EXPECT_GT(all.size(), kBound);
}

TEST_F(LogFileTest, ALongLineIsCutAndTheFolderIsMadePrivateAtTheFirstLine) {
  LogFile log(dir_, "launcher.log", 64, 2);
  EXPECT_FALSE(Exists(dir_));
  ASSERT_TRUE(log.Append(std::string(500, 'x')));
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(log.PathOf(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(log.PathOf(0)), std::string(63, 'x') + "\n");
  // The first file is full at 64 bytes, so these 5 bytes would make 69 and force a rotation.
  ASSERT_TRUE(log.Append("next"));
  EXPECT_EQ(Read(log.PathOf(0)), "next\n");
  EXPECT_EQ(Read(log.PathOf(1)), std::string(63, 'x') + "\n");
}

TEST_F(LogFileTest, NoFolderNoFile) {
  LogFile log("", "launcher.log", 64, 2);
  EXPECT_FALSE(log.Append("lost"));
}

}  // namespace
}  // namespace local
