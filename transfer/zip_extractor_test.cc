/*
 * Exercises the directory helpers and the ways an extraction can fail, on real files in a
 * temporary directory. No valid archive is used: the tests pin the error codes, the order in which
 * Extract checks its arguments, and what is left on disk after a refusal.
 */
#include "transfer/zip_extractor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cerrno>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ExtractorDirs : public ::testing::Test {
 protected:
  void Touch(const std::string& path) { std::ofstream(path) << "x"; }
  test_support::TempDir temp_{"zip_extractor_test"};
  // Declared after temp_, because members are initialised in that order and this one reads
  // temp_.path().
  const std::string root_ = temp_.path();
};

TEST_F(ExtractorDirs, DirectoryExistsOnlyForDirectories) {
  Touch(root_ + "/file");
  fs::create_directory_symlink(root_, root_ + "/link");
  EXPECT_TRUE(ZipExtractor::DirectoryExists(root_));
  EXPECT_TRUE(ZipExtractor::DirectoryExists(root_ + "/"));
  EXPECT_TRUE(ZipExtractor::DirectoryExists(root_ + "/link"));
  EXPECT_FALSE(ZipExtractor::DirectoryExists(root_ + "/file"));
  EXPECT_FALSE(ZipExtractor::DirectoryExists(root_ + "/missing"));
  EXPECT_FALSE(ZipExtractor::DirectoryExists(""));
}

TEST_F(ExtractorDirs, CreateDirectoryPathMakesEveryLevelAndReportsTheLast) {
  EXPECT_TRUE(ZipExtractor::CreateDirectoryPath(root_ + "/a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b/c"));
  EXPECT_TRUE(ZipExtractor::CreateDirectoryPath(root_ + "/a/b/d/").ok());
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b/d"));
  // The last level exists already: creating it fails, as the caller asked
  // only because it saw no directory there.
  EXPECT_EQ(ZipExtractor::CreateDirectoryPath(root_ + "/a").code(), EEXIST);
  Touch(root_ + "/f");
  // f is a file, so nothing can be made below it, and the last level's failure is returned.
  EXPECT_EQ(ZipExtractor::CreateDirectoryPath(root_ + "/f/g").code(), ENOTDIR);
  EXPECT_FALSE(fs::exists(root_ + "/f/g"));
}

TEST_F(ExtractorDirs, ExtractRefusesEmptyOrMissingArguments) {
  std::string dest = root_ + "/dest";
  ZipExtractor e;
  // Each failure says why, for the page's GetError.
  EXPECT_EQ(e.Extract("", dest).code(), EINVAL);
  // The archive is missing here too, yet EINVAL comes back: the empty destination is noticed
  // before the archive is looked up.
  EXPECT_EQ(e.Extract(root_ + "/missing.zip", "").code(), EINVAL);
  EXPECT_EQ(e.Extract(root_ + "/missing.zip", dest).code(), ENOENT);
  EXPECT_FALSE(fs::exists(dest));  // nothing is made for a missing archive

  Touch(root_ + "/not-a.zip");
  EXPECT_EQ(e.Extract(root_ + "/not-a.zip", dest).code(), EINVAL);
  EXPECT_EQ(e.last_result(), ZipResult::kNoFile);
  EXPECT_TRUE(fs::is_directory(dest));  // the destination comes first

  EXPECT_EQ(UnZipArchive(root_ + "/not-a.zip", dest).code(), EINVAL);
  EXPECT_TRUE(fs::exists(root_ + "/not-a.zip"));  // kept after a failure
  EXPECT_EQ(UnZipArchive("", dest).code(), EINVAL);
  EXPECT_EQ(UnZipArchive(root_ + "/missing.zip", dest).code(), ENOENT);
}

TEST_F(ExtractorDirs, ExtractFailsWhenTheDestinationCannotBeMade) {
  Touch(root_ + "/blocker");
  ZipExtractor e;
  // blocker serves as the archive as well: it exists, so that check passes, and the run ends at
  // making the destination, before the reader is asked to open it.
  EXPECT_EQ(e.Extract(root_ + "/blocker", root_ + "/blocker/dest").code(), ENOTDIR);
}

}  // namespace
