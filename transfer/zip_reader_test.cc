/*
 * Checks the parts of the zip reader that need no real archive: cleaning of item names, creation
 * of directories below a base, and the errors given while nothing is open. The directory tests
 * work on disk inside a temporary folder made for each test.
 */
#include "transfer/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Cleaning restarts after each cut, since one cut can expose another prefix: "C:/../D:\..\x"
// becomes "/../D:\..\x", "../D:\..\x", "D:\..\x", "\..\x", "..\x" and at last "x".
TEST(SanitizeItemName, DropsEveryWayOut) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b/c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a\\b\\c.txt"},  // separators are kept as the archive has them
      {"D:\\x\\y.txt", "x\\y.txt"},
      {"D:\\windows\\x", "windows\\x"},
      {"/etc/a", "etc/a"},
      {"\\\\server\\share\\f", "server\\share\\f"},
      {"a/b/../c.txt", "c.txt"},
      {"../x", "x"},
      {"..\\..\\x", "x"},
      {"../../../../etc/passwd", "etc/passwd"},
      {"C:/../D:\\..\\x", "x"},
      {"a\\../b/..\\c", "c"},
      {"a/..\\b", "b"},
      {"./../x", "x"},
      {"x:", ""},
      {"c:d:e:f", "f"},
      {"..", ".."},  // no separator after it: left for the extractor to refuse
      {"a/..", "a/.."},
      {"...", "..."},
      {"..a/b", "..a/b"},
      {"a..b/c", "a..b/c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZipReader::SanitizeItemName(c.in), c.out) << "for " << c.in;
}

class ItemDirectories : public ::testing::Test {
 protected:
  test_support::TempDir temp_{"zip_reader_test"};
  // Initialized from temp_, so it must stay declared after it.
  const std::string root_ = temp_.path();
};

TEST_F(ItemDirectories, MakeItemDirectoriesCreatesBaseAndEveryLevel) {
  std::string base = root_ + "/dest/";
  // Neither dest nor anything below it exists yet; the path mixes both separators and ends in one.
  ZipReader::MakeItemDirectories(base, "a\\b/c/");
  EXPECT_TRUE(fs::is_directory(root_ + "/dest/a/b/c"));
  ZipReader::MakeItemDirectories(base, "");
  EXPECT_TRUE(fs::is_directory(base));
}

TEST_F(ItemDirectories, MakeItemDirectoriesStopsQuietlyAtAFile) {
  std::string base = root_ + "/";
  fs::create_directories(root_ + "/a");
  { FILE* f = fopen((root_ + "/a/file").c_str(), "w"); fclose(f); }
  // A level below a regular file cannot be made; the call returns nothing, so only the disk shows
  // the outcome.
  ZipReader::MakeItemDirectories(base, "a/file/below/");
  EXPECT_TRUE(fs::is_regular_file(root_ + "/a/file"));
  EXPECT_FALSE(fs::exists(root_ + "/a/file/below"));
}

TEST(ZipReader, OperationsWithoutAnArchiveFail) {
  ZipReader reader;
  ZipItem item;
  int count = 0;
  EXPECT_EQ(reader.ItemCount(&count).result, ZipResult::kArgs);
  EXPECT_EQ(reader.GetItem(0, &item).result, ZipResult::kArgs);
  // The missing archive is reported before the unset base directory matters.
  EXPECT_EQ(reader.UnzipItem(0, "x").result, ZipResult::kArgs);
  EXPECT_EQ(reader.SetBaseDirectory("").result, ZipResult::kArgs);
  EXPECT_EQ(reader.SetBaseDirectory("").status.code(), EINVAL);
  ZipStatus opened = reader.Open("/nonexistent/archive.zip");
  EXPECT_EQ(opened.result, ZipResult::kNoFile);
  EXPECT_EQ(opened.status.code(), ENOENT);  // the open's own reason
  // Close succeeds with nothing open, which Open relies on by calling it first.
  EXPECT_TRUE(reader.Close().ok());
}

}  // namespace
