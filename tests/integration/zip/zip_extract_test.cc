// Extraction of archives made during the test by Info-ZIP zip and Python's
// zipfile (make_archive.py), into real temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "transfer/zip_extractor.h"

namespace {

namespace fs = std::filesystem;

class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = root_ + "/src";
    dest_ = root_ + "/out/dest";  // two levels deep, so an escape has somewhere to land
    fs::create_directories(src_);
    fs::create_directories(root_ + "/out");
    old_umask_ = umask(022);
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    setenv("TZ", "XYZ-5", 1);  // five hours east of UTC: DOS times must be read as local
    tzset();
  }
  void TearDown() override {
    umask(old_umask_);
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  static void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  // Runs `cmd` inside src/.
  void InSrc(const std::string& cmd) { Sh("cd '" + src_ + "' && " + cmd); }

  std::string Recipe(const std::string& name) {
    std::string out = root_ + "/" + name + ".zip";
    Sh("python3 '" ZL_ZIP_TEST_DIR "/make_archive.py' " + name + " '" + out + "'");
    return out;
  }
  void Write(const std::string& rel, const std::string& text, mode_t mode = 0644) {
    fs::path p = fs::path(src_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
  }
  // Everything below root/ that is neither an archive, nor in src/, nor in
  // the destination.
  std::set<std::string> Outside() {
    std::set<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(root_)) {
      std::string rel = fs::relative(e.path(), root_).string();
      if (rel == "src" || rel.rfind("src/", 0) == 0 || rel == "out" || rel == "out/dest" ||
          rel.rfind("out/dest/", 0) == 0)
        continue;
      if (rel.find('/') == std::string::npos && e.path().extension() == ".zip") continue;
      found.insert(rel);
    }
    return found;
  }
  std::string D(const std::string& rel) const { return dest_ + "/" + rel; }

  test_support::TempDir temp_{"zip_extract_test"};
  const std::string root_ = temp_.path();
  std::string src_, dest_, old_tz_;
  bool had_tz_ = false;
  mode_t old_umask_ = 022;
};

constexpr int64_t kTzOffset = 5 * 3600;

TEST_F(ZipExtract, HostileNamesLandInsideTheDestination) {
  std::string zip = Recipe("names");
  EXPECT_TRUE(UnZipArchive(zip, dest_).ok());
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(Read(D("x")), "../x");
  EXPECT_EQ(Read(D("y")), "..\\..\\y");
  EXPECT_EQ(Read(D("windows/x")), "D:\\windows\\x");
  EXPECT_EQ(Read(D("etc/a")), "/etc/a");
  EXPECT_EQ(Read(D("c.txt")), "a/b/../c.txt");
  EXPECT_EQ(Read(D("a/b/d.txt")), "a\\b\\d.txt");  // "\" separates too
  EXPECT_EQ(Read(D("z")), "C:/../D:\\..\\z");
  EXPECT_EQ(Outside(), std::set<std::string>());
}

TEST_F(ZipExtract, NamesThatStillClimbOutFailTheirItem) {
  for (const char* recipe : {"escapes", "escapes_dir"}) {
    SCOPED_TRACE(recipe);
    std::string zip = Recipe(recipe);
    ZipExtractor e;
    EXPECT_FALSE(e.Extract(zip, dest_).ok());
    EXPECT_EQ(e.last_result(), ZipResult::kArgs);
    EXPECT_EQ(e.item().name, "..");
    EXPECT_TRUE(fs::exists(D("ok.txt")) || fs::is_directory(D("ok")));
    EXPECT_EQ(Outside(), std::set<std::string>());
  }
}

TEST_F(ZipExtract, AnExistingLinkIsNeverFollowed) {
  Write("x", "new");
  InSrc("zip -q ../link.zip x");
  fs::create_directories(dest_);
  std::ofstream(root_ + "/outside.txt") << "keep";
  fs::create_symlink(root_ + "/outside.txt", D("x"));
  ZipExtractor e;
  EXPECT_EQ(e.Extract(root_ + "/link.zip", dest_).code(), ELOOP);
  EXPECT_EQ(e.last_result(), ZipResult::kCreate);
  EXPECT_EQ(Read(root_ + "/outside.txt"), "keep");
}

TEST_F(ZipExtract, ItemsCreateTheirDirectories) {
  Write("a/b/c.txt", "deep");
  Write("top.txt", "top");
  InSrc("zip -q -D ../nodirs.zip a/b/c.txt top.txt");  // no directory items at all
  InSrc("zip -q -r ../tree.zip a top.txt");
  for (const char* zip : {"nodirs", "tree"}) {
    SCOPED_TRACE(zip);
    fs::remove_all(root_ + "/out");
    EXPECT_TRUE(UnZipArchive(root_ + "/" + zip + ".zip", dest_).ok());
    EXPECT_TRUE(fs::is_directory(D("a/b")));
    EXPECT_EQ(Read(D("a/b/c.txt")), "deep");
    EXPECT_EQ(Read(D("top.txt")), "top");
  }
}

TEST_F(ZipExtract, AnEmptyArchiveSucceedsAndMakesTheDestination) {
  std::string zip = Recipe("empty");
  std::string dest = root_ + "/out/new/deeper/dest";
  EXPECT_TRUE(UnZipArchive(zip, dest).ok());
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(ZipExtract, EmptyItemsAreEmptyFiles) {
  EXPECT_TRUE(UnZipArchive(Recipe("empty_item"), dest_).ok());
  EXPECT_TRUE(fs::is_regular_file(D("empty.txt")));
  EXPECT_EQ(fs::file_size(D("empty.txt")), 0u);
  EXPECT_EQ(fs::file_size(D("deflated-empty.txt")), 0u);
  EXPECT_EQ(Read(D("full.txt")), "full");
}

TEST_F(ZipExtract, DirectoriesGoByAttributeNotByTrailingSlash) {
  std::string zip = Recipe("unix_dir_zero");
  ZipExtractor e;
  EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_EQ(Read(D("before.txt")), "b");
  EXPECT_FALSE(fs::exists(D("after.txt")));
  EXPECT_EQ(e.Extract(zip, dest_).code(), EISDIR);  // "d/" cannot be a file
  EXPECT_EQ(e.last_result(), ZipResult::kCreate);
  EXPECT_EQ(e.item().index, 1);
}

TEST_F(ZipExtract, UnixModesAreKeptWithinTheUmask) {
  Write("plain.txt", "p", 0644);
  Write("run.sh", "#!/bin/sh\n", 0755);
  Write("group.txt", "g", 0660);  // the umask takes group write away
  Write("setuid", "s", 04755);
  Write("ro.txt", "r", 0444);
  Write("after.txt", "a", 0644);
  InSrc("zip -q ../modes.zip plain.txt run.sh group.txt setuid ro.txt after.txt");
  std::string zip = root_ + "/modes.zip";
  ZipExtractor first;
  ASSERT_TRUE(first.Extract(zip, dest_).ok()) << ZipResultName(first.last_result());
  EXPECT_EQ(Mode(D("plain.txt")), 0644u);
  EXPECT_EQ(Mode(D("run.sh")), 0755u);
  EXPECT_EQ(Mode(D("group.txt")), 0640u);
  EXPECT_EQ(Mode(D("setuid")), 0755u);
  EXPECT_EQ(Mode(D("ro.txt")), 0444u);

  // A read-only file is not replaced, even for root; the items before it are.
  std::ofstream(D("plain.txt")) << "changed";
  std::ofstream(D("after.txt")) << "untouched";
  ZipExtractor again;
  EXPECT_EQ(again.Extract(zip, dest_).code(), EACCES);
  EXPECT_EQ(again.last_result(), ZipResult::kCreate);
  EXPECT_EQ(again.item().name, "ro.txt");
  EXPECT_EQ(Read(D("plain.txt")), "p");
  EXPECT_EQ(Read(D("after.txt")), "untouched");
}

TEST_F(ZipExtract, DosAttributesGiveReadOnlyAndDirectories) {
  EXPECT_TRUE(UnZipArchive(Recipe("dos_attrs"), dest_).ok());
  EXPECT_EQ(Mode(D("normal.txt")), 0644u);
  EXPECT_EQ(Mode(D("readonly.txt")), 0444u);
  EXPECT_EQ(Mode(D("hidden.txt")), 0644u);  // hidden and system mean nothing here
  EXPECT_EQ(Mode(D("ntfs-ro.txt")), 0444u);
  EXPECT_TRUE(fs::is_directory(D("sub")));
}

TEST_F(ZipExtract, ReplacingAFileAppliesTheItemsMode) {
  Write("tool", "v2", 0755);
  InSrc("zip -q ../tool.zip tool");
  fs::create_directories(dest_);
  std::ofstream(D("tool")) << "version one, longer";
  chmod(D("tool").c_str(), 0600);
  EXPECT_TRUE(UnZipArchive(root_ + "/tool.zip", dest_).ok());
  EXPECT_EQ(Read(D("tool")), "v2");
  EXPECT_EQ(Mode(D("tool")), 0755u);
}

TEST_F(ZipExtract, SymlinkItemsBecomeFilesHoldingTheLinkText) {
  Write("target.txt", "target", 0644);
  InSrc("ln -s target.txt link && ln -s /etc/passwd abs && zip -q -y ../links.zip link abs");
  EXPECT_TRUE(UnZipArchive(root_ + "/links.zip", dest_).ok());
  EXPECT_TRUE(S_ISREG(Stat(D("link")).st_mode));
  EXPECT_EQ(Read(D("link")), "target.txt");
  EXPECT_EQ(Read(D("abs")), "/etc/passwd");
  EXPECT_EQ(Mode(D("abs")), 0644u);  // a link's 0777 does not make an executable
}

TEST_F(ZipExtract, TimesComeFromDosFieldsAndUtBlocks) {
  EXPECT_TRUE(UnZipArchive(Recipe("times"), dest_).ok());
  const int64_t dos = 981173106 - kTzOffset;  // 2001-02-03 04:05:06 local
  struct Case {
    const char* name;
    int64_t mtime, atime;
  } cases[] = {
      {"dos.txt", dos, dos},
      {"ut1.txt", 1234567890, dos},  // flags 1: only the modification time
      {"ut3.txt", 1000000000, 1100000000},
      {"baddate.txt", 315532800 - kTzOffset, 315532800 - kTzOffset},  // month 13: 1980-01-01 local
  };
  for (const Case& c : cases) {
    struct stat st = Stat(D(c.name));
    EXPECT_EQ(st.st_mtim.tv_sec, c.mtime) << c.name;
    EXPECT_EQ(st.st_atim.tv_sec, c.atime) << c.name;
  }
}

TEST_F(ZipExtract, InfoZipModificationTimesSurvive) {
  Write("old.txt", "old");
  InSrc("touch -m -d @1500000000 old.txt && zip -q ../old.zip old.txt");
  EXPECT_TRUE(UnZipArchive(root_ + "/old.zip", dest_).ok());
  EXPECT_EQ(Stat(D("old.txt")).st_mtim.tv_sec, 1500000000);
}

TEST_F(ZipExtract, AFailureStopsAtItsItemAndKeepsWhatCameBefore) {
  std::string zip = Recipe("five_bad_third");
  fs::create_directories(dest_);
  std::ofstream(D("f4.txt")) << "old 4";
  std::ofstream(D("f5.txt")) << "old 5";
  ZipExtractor e;
  EXPECT_FALSE(e.Extract(zip, dest_).ok());
  EXPECT_EQ(e.last_result(), ZipResult::kData);
  EXPECT_EQ(e.item().index, 2);
  EXPECT_EQ(fs::file_size(D("f1.txt")), 50000u);
  EXPECT_EQ(fs::file_size(D("f2.txt")), 50000u);
  EXPECT_TRUE(fs::exists(D("f3.txt")));  // as far as it was written
  EXPECT_EQ(Read(D("f4.txt")), "old 4");
  EXPECT_EQ(Read(D("f5.txt")), "old 5");
  EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
  EXPECT_TRUE(fs::exists(zip));
}

TEST_F(ZipExtract, ArchivesInOtherFormsStillExtract) {
  Write("big.bin", std::string(300000, 'q'));
  Write("small.txt", "small");
  struct Case {
    const char* what;
    std::string cmd;
  } cases[] = {
      {"zip64", "zip -q -fz ../a.zip big.bin small.txt"},
      {"streamed, with data descriptors", "zip -q - big.bin small.txt | cat > ../a.zip"},
      {"stored", "zip -q -0 ../a.zip big.bin small.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_ + "/a.zip");
    fs::remove_all(root_ + "/out");
    InSrc(c.cmd);
    ZipExtractor e;
    EXPECT_TRUE(e.Extract(root_ + "/a.zip", dest_).ok()) << ZipResultName(e.last_result());
    EXPECT_EQ(Read(D("big.bin")), std::string(300000, 'q'));
    EXPECT_EQ(Read(D("small.txt")), "small");
  }
}

TEST_F(ZipExtract, EncryptedOtherMethodsAndDamageFail) {
  Write("first.txt", "first");
  Write("data.txt", std::string(100000, 'd') + "end");
  InSrc("zip -q ../enc.zip first.txt && zip -q -P secret ../enc.zip data.txt");
  InSrc("zip -q ../bz.zip first.txt && zip -q -Z bzip2 ../bz.zip data.txt");
  InSrc("zip -q ../plain.zip first.txt data.txt");
  InSrc("zip -q -0 -fz ../plain64.zip first.txt data.txt");
  // Damage made here: a byte flipped early in data.txt's data, and an archive
  // cut short, its end record gone.
  auto flip = [&](const std::string& from, const std::string& to) {
    std::string bytes = Read(root_ + "/" + from);
    size_t at = bytes.find("PK\x03\x04", 4);  // data.txt's local header
    ASSERT_NE(at, std::string::npos);
    size_t data = at + 30 + size_t((unsigned char)bytes[at + 26] | (unsigned char)bytes[at + 27] << 8) +
                  size_t((unsigned char)bytes[at + 28] | (unsigned char)bytes[at + 29] << 8);
    bytes[data + 40] = char(bytes[data + 40] ^ 0xff);
    std::ofstream(root_ + "/" + to, std::ios::binary) << bytes;
  };
  flip("plain.zip", "flip.zip");
  flip("plain64.zip", "flip64.zip");  // minizip misreads zip64 sizes: the checksum is ours then
  std::string whole = Read(root_ + "/plain.zip");
  std::ofstream(root_ + "/cut.zip", std::ios::binary) << whole.substr(0, whole.size() - 30);
  // `kept`: what must be there after the failure; `partial`: a file that may
  // be there, as far as it was written.
  // `code`: what the failure tells the page's GetError.
  struct Case {
    const char* zip;
    ZipResult want;
    int code;
    int failing_index;  // -1: the archive itself fails
    std::set<std::string> kept;
    std::string partial;
  } cases[] = {
      {"enc", ZipResult::kPassword, ENOTSUP, 1, {"first.txt"}, ""},
      {"bz", ZipResult::kData, ENOTSUP, 1, {"first.txt"}, ""},
      {"lzma", ZipResult::kData, ENOTSUP, 1, {"ok.txt"}, ""},
      {"flip", ZipResult::kData, EBADMSG, 1, {"first.txt"}, "data.txt"},
      {"flip64", ZipResult::kData, EBADMSG, 1, {"first.txt"}, "data.txt"},
      {"cut", ZipResult::kNoFile, EINVAL, -1, {}, ""},
      {"bad_crc", ZipResult::kData, EBADMSG, 1, {"ok.txt"}, "bad.txt"},
      {"cd_size_lies", ZipResult::kData, EBADMSG, 0, {}, "short.txt"},
      {"cd_offset_lies", ZipResult::kCorrupt, EBADMSG, 1, {"a.txt"}, ""},
      {"cd_count_lies", ZipResult::kCorrupt, EBADMSG, 2, {"a.txt", "b.txt"}, ""},
      {"long_names", ZipResult::kArgs, ENAMETOOLONG, 1, {std::string(200, 'n')}, ""},
  };
  for (const char* recipe : {"lzma", "bad_crc", "cd_size_lies", "cd_offset_lies", "cd_count_lies", "long_names"})
    Recipe(recipe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    fs::remove_all(root_ + "/out");
    std::string zip = root_ + "/" + c.zip + ".zip";
    ZipExtractor e;
    platform::Status status = e.Extract(zip, dest_);
    EXPECT_EQ(status.code(), c.code) << status.message();
    EXPECT_EQ(e.last_result(), c.want) << ZipResultName(e.last_result());
    if (c.failing_index >= 0) {
      EXPECT_EQ(e.item().index, c.failing_index);
    }
    std::set<std::string> found;
    if (fs::exists(dest_))
      for (auto& entry : fs::directory_iterator(dest_)) found.insert(entry.path().filename().string());
    found.erase(c.partial);
    EXPECT_EQ(found, c.kept);
    EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_EQ(Outside(), std::set<std::string>());
  }
}

}  // namespace
