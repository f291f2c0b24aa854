// Archives past 4 GiB, made during the test by Python's zipfile
// (make_large_archive.py), Info-ZIP zip, bsdtar and 7-Zip: items longer than
// 4 GiB, a local header past 4 GiB, items of 2 GiB and odd sizes past it,
// stored, deflated and Deflate64. The items hold zeros
// but for markers, so the archives are sparse or deflate to almost nothing;
// what is extracted is real, so the test needs about 5 GiB free where
// temporary files go, and removes each item after it has been checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "transfer/zip_extractor.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20, kGiB = uint64_t(1) << 30;

// Where the markers lie in an item of `size` bytes, as make_large_archive.py
// puts them.
std::map<uint64_t, std::string> Markers(uint64_t size) {
  std::map<uint64_t, std::string> m{{0, "BEGIN"}, {size - 3, "END"}};
  if (size > 4 * kGiB + 4) m[4 * kGiB] = "4GIB";
  return m;
}

class LargeArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statvfs fs {};
    if (statvfs(root_.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < 5 * kGiB + 512 * kMiB)
      GTEST_SKIP() << "needs 5.5 GiB free in " << root_ << " for the extracted items";
  }
  static void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

  // A file of `size` bytes, zeros but for the markers, taking no room.
  static void SparseFile(const std::string& path, uint64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (auto& [at, text] : Markers(size))
      ASSERT_EQ(pwrite(fd, text.data(), text.size(), off_t(at)), ssize_t(text.size()));
    close(fd);
  }

  static void ExpectItem(const std::string& path, uint64_t size) {
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(fs::file_size(path), size) << path;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (auto& [at, text] : Markers(size)) {
      std::string got(text.size(), '\0');
      EXPECT_EQ(pread(fd, got.data(), got.size(), off_t(at)), ssize_t(got.size()));
      EXPECT_EQ(got, text) << path << " at " << at;
    }
    close(fd);
  }

  test_support::TempDir temp_{"zip_large_test"};
  const std::string root_ = temp_.path();
};

TEST_F(LargeArchive, ItemsAndOffsetsPast4GiBExtractWhole) {
  const std::string dest = root_ + "/dest", zip = root_ + "/a.zip";
  struct Case {
    const char* what;
    std::string make;
    std::map<std::string, uint64_t> items;  // name -> size
  } cases[] = {
      {"zipfile: a stored item of 4.3 GiB, and one whose header lies past 4 GiB",
       "python3 '" ZL_ZIP_TEST_DIR "/make_large_archive.py' stored_past_4gib '" + zip + "'",
       {{"big.bin", 4 * kGiB + 300 * kMiB}}},
      {"zipfile: a deflated item of 2 GiB with zip64 headers",
       "python3 '" ZL_ZIP_TEST_DIR "/make_large_archive.py' deflated_2gib '" + zip + "'",
       {{"two.bin", 2 * kGiB}}},
      {"Info-ZIP zip: a deflated item of 4.1 GiB", "cd '" + root_ + "/src' && zip -q -1 '" + zip + "' huge.bin",
       {{"huge.bin", 4 * kGiB + 100 * kMiB}}},
  };
  fs::create_directories(root_ + "/src");
  SparseFile(root_ + "/src/huge.bin", 4 * kGiB + 100 * kMiB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh(c.make);
    platform::Status status = UnZipArchive(zip, dest);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(fs::exists(zip));  // deleted once every item was out
    for (auto& [name, size] : c.items) ExpectItem(dest + "/" + name, size);
    if (c.items.count("big.bin")) {
      std::ifstream after(dest + "/after.txt");
      std::stringstream text;
      text << after.rdbuf();
      EXPECT_EQ(text.str(), "after");
    }
    fs::remove_all(dest);
    fs::remove(zip);
  }
}

TEST_F(LargeArchive, ItemsOfSizesThatAreNoPowerOfTwoExtractWhole) {
  const std::string dest = root_ + "/dest", zip = root_ + "/a.zip", src = root_ + "/src";
  auto maker = [&](const char* method, uint64_t size) {
    return "python3 '" ZL_ZIP_TEST_DIR "/make_large_archive.py' " + std::string(method) + " " +
           std::to_string(size) + " '" + zip + "'";
  };
  const uint64_t odd = 2 * kGiB + 17;
  struct Case {
    const char* what;
    uint64_t size;
    std::string make;  // in src/, whose odd.bin is `size` bytes
  } cases[] = {
      {"zipfile, deflated", odd, maker("deflated", odd)},
      {"zipfile, deflated", 3 * kGiB + 4099, maker("deflated", 3 * kGiB + 4099)},
      {"zipfile, stored", odd, maker("stored", odd)},
      {"zipfile, stored", 4 * kGiB + 12345, maker("stored", 4 * kGiB + 12345)},
      {"bsdtar, deflated with a data descriptor", odd, "bsdtar --format=zip -cf '" + zip + "' odd.bin"},
      {"7-Zip, Deflate64", odd, "7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=1 '" + zip + "' odd.bin"},
  };
  fs::create_directories(src);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.size));
    SparseFile(src + "/odd.bin", c.size);
    Sh("cd '" + src + "' && " + c.make);
    platform::Status status = UnZipArchive(zip, dest);
    EXPECT_TRUE(status.ok()) << status.message();
    ExpectItem(dest + "/odd.bin", c.size);
    fs::remove_all(dest);
    fs::remove(zip);
  }
}

}  // namespace
