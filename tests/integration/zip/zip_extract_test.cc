// Extraction of archives made during the test by Info-ZIP zip and Python's
// zipfile (make_archive.py), into real temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Gives each test a temporary root with src/ for the files to pack, archives directly in the root,
// and out/dest as the destination. A test packs files with InSrc() or has Recipe() build a special
// archive, extracts it, and then compares contents, modes, times and folder listings. Outside()
// reports whatever landed beyond the destination. Umask and time zone belong to the whole process,
// so SetUp() fixes them and TearDown() puts the old ones back.
class ZipExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = root_ + "/src";
    dest_ = root_ + "/out/dest";  // two levels deep, so an escape has somewhere to land
    fs::create_directories(src_);
    // Only the parent is made. The destination itself is left to the extractor, and tests that
    // need something in it beforehand create it themselves.
    fs::create_directories(root_ + "/out");
    // A known umask makes the expected modes exact, such as 0640 for an item of 0660, whatever the
    // caller's setting.
    old_umask_ = umask(022);
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    // POSIX counts hours west of UTC as positive, which is why -5 means east. kTzOffset has to
    // agree with this. The zip, unzip and python3 started by the tests inherit the zone.
    setenv("TZ", "XYZ-5", 1);  // five hours east of UTC: DOS times must be read as local
    // localtime_r() need not look at TZ again by itself, so the change is announced here and once
    // more in TearDown().
    tzset();
  }
  void TearDown() override {
    umask(old_umask_);
    // had_tz_ keeps an unset TZ apart from one that was set, so that it ends up unset again.
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // ASSERT_EQ returns from Sh() alone. After a failed command the test is marked as failed but its
  // body carries on.
  static void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  // Runs `cmd` inside src/.
  void InSrc(const std::string& cmd) { Sh("cd '" + src_ + "' && " + cmd); }

  // Runs the named recipe of make_archive.py and returns the path of the archive, root/name.zip.
  // Calling it again builds the archive again, which tests need after UnZipArchive() has removed
  // it.
  std::string Recipe(const std::string& name) {
    std::string out = root_ + "/" + name + ".zip";
    Sh("python3 '" ZL_ZIP_TEST_DIR "/make_archive.py' " + name + " '" + out + "'");
    return out;
  }
  void Write(const std::string& rel, const std::string& text, mode_t mode = 0644) {
    fs::path p = fs::path(src_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    // The stream creates the file under the umask, so modes such as 0660 or 04755 need a chmod()
    // afterwards to be exact.
    chmod(p.c_str(), mode);
  }
  // A file that cannot be opened reads as empty, so comparing with a non-empty text also proves
  // that the file is there.
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    // lstat() looks at the name itself, so a link shows its own mode and not its target's. For a
    // missing file the mode stays 0.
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
      // rfind(prefix, 0) == 0 means "starts with". An item that climbs one level out of the
      // destination lands in out/ and is reported as "out/x", while "out" and "out/dest"
      // themselves are expected.
      if (rel == "src" || rel.rfind("src/", 0) == 0 || rel == "out" || rel == "out/dest" ||
          rel.rfind("out/dest/", 0) == 0)
        continue;
      // Only archives directly in the root are passed over; a .zip that turns up deeper counts as
      // a find.
      if (rel.find('/') == std::string::npos && e.path().extension() == ".zip") continue;
      found.insert(rel);
    }
    return found;
  }
  std::string D(const std::string& rel) const { return dest_ + "/" + rel; }
  // The names in a folder (hidden ones too).
  static std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    // A missing folder gives the same empty set as an empty one; a test that cares about the
    // difference has to ask separately.
    if (fs::exists(dir))
      for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // Has to stay before root_: members are initialised in the order of declaration, and root_ takes
  // its path from here.
  test_support::TempDir temp_{"zip_extract_test"};
  const std::string root_ = temp_.path();
  std::string src_, dest_, old_tz_;
  bool had_tz_ = false;
  mode_t old_umask_ = 022;
};

// The same five hours as the TZ set in SetUp(); subtracting them turns a local DOS time into UTC
// seconds.
constexpr int64_t kTzOffset = 5 * 3600;

TEST_F(ZipExtract, HostileNamesLandInsideTheDestination) {
  std::string zip = Recipe("names");
  EXPECT_TRUE(UnZipArchive(zip, dest_).ok());
  // UnZipArchive() removes the archive after success. ZipExtractor::Extract() alone leaves it, and
  // after a failure both do.
  EXPECT_FALSE(fs::exists(zip));
  // Each item's text is the name it had in the archive, so one comparison shows both where it
  // landed and where it came from.
  EXPECT_EQ(Read(D("x")), "../x");
  EXPECT_EQ(Read(D("y")), "..\\..\\y");
  EXPECT_EQ(Read(D("windows/x")), "D:\\windows\\x");
  EXPECT_EQ(Read(D("etc/a")), "/etc/a");
  // The parts before ".." are dropped, not resolved: "a/b/../c.txt" becomes "c.txt" and not
  // "a/c.txt".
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
    // What is left of the name after the clean-up is "..", which has no place below the
    // destination, so the item is refused as a bad argument.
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
  // ELOOP is what open() reports for a link under O_NOFOLLOW; the caller can tell a link in the
  // way from other failures to create a file.
  EXPECT_EQ(e.Extract(root_ + "/link.zip", dest_).code(), ELOOP);
  EXPECT_EQ(e.last_result(), ZipResult::kCreate);
  EXPECT_EQ(Read(root_ + "/outside.txt"), "keep");
}

TEST_F(ZipExtract, LinksAlreadyInTheDestinationAreNeverFollowed) {
  // What lies outside: a folder with one file, and a name that must stay free.
  const std::string elsewhere = root_ + "/elsewhere", missing = root_ + "/missing";
  Write("sub/file.txt", "sub");
  Write("a/b/c/file.txt", "deep");
  Write("x", "x");
  // zip keeps the order of its command line, so sub/file.txt is item 0, a/b/c/file.txt item 1 and
  // x item 2. The failing indexes below follow from that.
  InSrc("zip -q -D ../flat.zip sub/file.txt a/b/c/file.txt x");  // no folder items
  InSrc("zip -q -r ../tree.zip sub a x");                        // folder items first
  struct Case {
    const char* what;
    const char* zip;
    const char* link;    // planted in the destination
    std::string target;  // where it points
    int failing_index;
  } cases[] = {
      {"a link to a folder outside, on the item's way", "flat", "sub", elsewhere, 0},
      {"the same, met by a folder item", "tree", "sub", elsewhere, 0},
      {"a link deeper on the way", "flat", "a/b", elsewhere, 1},
      {"a link as the item itself, dangling", "flat", "x", missing, 2},
      {"a link to a folder as the item itself", "flat", "x", elsewhere, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are rebuilt for each case, so that neither a link nor an extracted file carries
    // over.
    fs::remove_all(root_ + "/out");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/keep.txt") << "keep";
    // For the link "a/b" this makes "a" a real folder, so the link is met only at the second step
    // of the path.
    fs::create_directories(fs::path(D(c.link)).parent_path());
    fs::create_symlink(c.target, D(c.link));
    ZipExtractor e;
    platform::Status status = e.Extract(root_ + "/" + c.zip + ".zip", dest_);
    EXPECT_EQ(status.code(), ELOOP) << status.message();
    EXPECT_EQ(e.last_result(), ZipResult::kCreate);
    EXPECT_EQ(e.item().index, c.failing_index);
    // The outside folder must hold exactly what it held before: no file and no folder made through
    // the link.
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(Read(elsewhere + "/keep.txt"), "keep");
    // symlink_status() does not follow links, so even a dangling link left under this name would
    // be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    // The link itself must survive as well; the item fails instead of replacing it.
    EXPECT_TRUE(fs::is_symlink(D(c.link)));
  }
}

TEST_F(ZipExtract, AHardLinkIsReplacedNotWrittenThrough) {
  Write("x", "new content", 0755);
  InSrc("zip -q ../x.zip x");
  fs::create_directories(dest_);
  std::ofstream(root_ + "/outside.txt") << "keep";
  // Two names of one file now. Writing into the existing x would change outside.txt too.
  fs::create_hard_link(root_ + "/outside.txt", D("x"));
  EXPECT_TRUE(UnZipArchive(root_ + "/x.zip", dest_).ok());
  EXPECT_EQ(Read(D("x")), "new content");
  EXPECT_EQ(Mode(D("x")), 0755u);
  EXPECT_EQ(Read(root_ + "/outside.txt"), "keep");
  // The count falls from 2 to 1 because x now names a new file, which shows that the old one was
  // replaced and not rewritten.
  EXPECT_EQ(Stat(root_ + "/outside.txt").st_nlink, 1u);
  EXPECT_EQ(Listing(dest_), std::set<std::string>{"x"});  // nothing left beside it
}

TEST_F(ZipExtract, TheArchiveBeingReadIsNeverOneOfItsItems) {
  // update.zip inside the destination holds an item of that name; copy.zip
  // is another name of the same file.
  Write("first.txt", "first");
  Write("update.zip", "an item");
  Write("copy.zip", "another item");
  // In both archives first.txt is item 0 and the item named like the archive is item 1.
  InSrc("zip -q ../update.zip first.txt update.zip && zip -q ../copy.zip first.txt copy.zip");
  for (const char* name : {"update.zip", "copy.zip"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root_ + "/out");
    fs::create_directories(dest_);
    std::string zip = D(name);
    fs::copy_file(root_ + "/" + name, zip);
    // Here the archive is opened as archive.zip while copy.zip is a second link to it. Comparing
    // names would miss that the item and the archive are the same file.
    if (std::string(name) == "copy.zip") {
      fs::rename(zip, D("archive.zip"));
      zip = D("archive.zip");
      fs::create_hard_link(zip, D(name));
    }
    // The bytes are kept for comparison, since an archive overwritten halfway through could not be
    // read to its end.
    const std::string before = Read(zip);
    ZipExtractor e;
    EXPECT_EQ(e.Extract(zip, dest_).code(), ETXTBSY);
    EXPECT_EQ(e.last_result(), ZipResult::kCreate);
    EXPECT_EQ(e.item().index, 1);
    EXPECT_EQ(Read(zip), before);
    EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
    EXPECT_EQ(Read(zip), before);  // kept, as after any failure
    // The item before the refused one has been extracted and stays.
    EXPECT_EQ(Read(D("first.txt")), "first");
  }
}

TEST_F(ZipExtract, SocketsAndDevicesFailTheirItem) {
  for (const char* kind : {"socket", "char_device", "block_device"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(root_ + "/out");
    ZipExtractor e;
    // These kinds are refused with ENOTSUP and nothing is made under their name; the ordinary file
    // before them remains.
    EXPECT_EQ(e.Extract(Recipe(std::string("special_") + kind), dest_).code(), ENOTSUP);
    EXPECT_EQ(e.last_result(), ZipResult::kCreate);
    EXPECT_EQ(e.item().index, 1);
    EXPECT_EQ(Listing(dest_), std::set<std::string>{"ok.txt"});
  }
}

TEST_F(ZipExtract, ArchivesThatLieFailTheItemThatLies) {
  // `kept`: what is there after the failure; `at_most`: how much of the lying
  // item may be there (-1: none of it).
  struct Case {
    const char* recipe;
    ZipResult want;
    std::set<std::string> kept;
    std::string lying;
    int64_t at_most;
  } cases[] = {
      {"overlap_same_header", ZipResult::kCorrupt, {"a.txt"}, "b.txt", -1},
      {"overlap_inside_data", ZipResult::kCorrupt, {"a.txt"}, "b.txt", -1},
      {"longer_than_declared", ZipResult::kData, {"ok.txt"}, "long.txt", -1},
      {"stored_longer_than_declared", ZipResult::kData, {"ok.txt"}, "long.txt", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    // The destination is shared by the cases, so what the last one kept has to go first.
    fs::remove_all(root_ + "/out");
    std::string zip = Recipe(c.recipe);
    ZipExtractor e;
    EXPECT_EQ(e.Extract(zip, dest_).code(), EBADMSG);
    // Both kinds of lie give EBADMSG; the result tells them apart, kCorrupt for overlapping items
    // and kData for data longer than declared.
    EXPECT_EQ(e.last_result(), c.want) << ZipResultName(e.last_result());
    EXPECT_EQ(e.item().index, 1);
    std::set<std::string> found = Listing(dest_);
    if (c.at_most >= 0 && found.count(c.lying)) {
      EXPECT_LE(int64_t(fs::file_size(D(c.lying))), c.at_most);
      found.insert(c.lying);
    }
    std::set<std::string> want = c.kept;
    if (c.at_most >= 0) want.insert(c.lying);
    EXPECT_EQ(found, want);
    EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
    // The archive must outlive the failed UnZipArchive() just above.
    EXPECT_TRUE(fs::exists(zip));
  }
}

// A file system of 1 MiB mounted for the test: needs root.
class ZipOnASmallDisk : public ZipExtract {
 protected:
  void SetUp() override {
    // The base comes first. If a skip follows, TearDown() still runs, which is why mounted_
    // records whether there is something to unmount.
    ZipExtract::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk_ = root_ + "/disk";
    fs::create_directories(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    // The unmounting comes before temp_ is destroyed. MNT_DETACH takes the mount out of the tree
    // at once, even if something still has a file open on it.
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    ZipExtract::TearDown();
  }
  static uint64_t Free(const std::string& dir) {
    struct statvfs fs {};
    statvfs(dir.c_str(), &fs);
    // f_bavail counts blocks of f_frsize bytes; the product is widened to 64 bits first.
    return uint64_t(fs.f_bavail) * fs.f_frsize;
  }
  std::string disk_;
  bool mounted_ = false;
};

TEST_F(ZipOnASmallDisk, AnItemThatWouldFillTheDiskFailsAndLeavesNothing) {
  // Each fits alone; the second no longer fits once the first is there.
  Sh("head -c 600000 /dev/urandom > '" + src_ + "/a.bin' && head -c 600000 /dev/urandom > '" + src_ + "/b.bin'");
  // 1 MiB is 1048576 bytes, so after a.bin about 448000 are left and the 600000 of b.bin cannot
  // fit. The archive itself lies in the root, outside the small disk, and takes none of its room.
  InSrc("zip -q ../two.zip a.bin b.bin");
  const std::string dest = disk_ + "/dest";
  struct Case {
    const char* what;
    const char* old_b;  // an older b.bin already there, or null
  } cases[] = {{"a new file", nullptr}, {"a file that would replace one", "old b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::create_directories(dest);
    std::set<std::string> want{"a.bin"};
    if (c.old_b) {
      std::ofstream(dest + "/b.bin") << c.old_b;
      want.insert("b.bin");
    }
    ZipExtractor e;
    // Measured after the old b.bin was written, so the difference below covers the extraction
    // alone.
    uint64_t free_before = Free(dest);
    EXPECT_EQ(e.Extract(root_ + "/two.zip", dest).code(), ENOSPC);
    EXPECT_EQ(e.last_result(), ZipResult::kWrite);
    EXPECT_EQ(e.item().name, "b.bin");
    EXPECT_EQ(fs::file_size(dest + "/a.bin"), 600000u);
    EXPECT_EQ(Listing(dest), want);
    if (c.old_b) {
      // The older file must still be whole, so it may not be removed or cut before the new one is
      // complete.
      EXPECT_EQ(Read(dest + "/b.bin"), c.old_b);
    }
    EXPECT_GE(free_before - Free(dest), 600000u);
    // With 4 KiB pages a.bin takes 147 of them, 602112 bytes. Part of b.bin left on the disk
    // without a name would not show in Listing() but could push the difference over this bound.
    EXPECT_LT(free_before - Free(dest), 700000u);  // only a.bin took room
  }
}

TEST_F(ZipExtract, AFileWhoseWritingFailsIsRemoved) {
  // The writing fails past a file-size limit (EFBIG), as on a full disk.
  Sh("head -c 200000 /dev/urandom > '" + src_ + "/big.bin'");
  Write("small.txt", "small");
  // Packed before the limit is lowered, because child processes inherit it.
  InSrc("zip -q ../big.zip small.txt big.bin");
  struct Case {
    const char* what;
    const char* old_big;
  } cases[] = {{"a new file", nullptr}, {"a file that would replace one", "old big"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/out");
    fs::create_directories(dest_);
    if (c.old_big) std::ofstream(D("big.bin")) << c.old_big;
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. small.txt
    // passes below 65536 bytes, big.bin with 200000 does not.
    small.rlim_cur = 65536;
    // By default SIGXFSZ ends the process. When it is ignored, write() fails with EFBIG, the error
    // the extractor is to report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ZipExtractor e;
    platform::Status status = e.Extract(root_ + "/big.zip", dest_);
    // Restored before the checks, so that the limit does not touch anything written later, and
    // before the signal's old handling comes back.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(status.code(), EFBIG) << status.message();
    EXPECT_EQ(e.last_result(), ZipResult::kWrite);
    EXPECT_EQ(e.item().name, "big.bin");
    std::set<std::string> want{"small.txt"};
    if (c.old_big) want.insert("big.bin");
    EXPECT_EQ(Listing(dest_), want);
    if (c.old_big) {
      EXPECT_EQ(Read(D("big.bin")), c.old_big);
    }
  }
}

TEST_F(ZipExtract, ManySmallFilesComeOutAsUnzipMakesThem) {
  // Folders one after the other and nested, modes the umask leaves alone,
  // times that share minutes and times that do not.
  const mode_t modes[] = {0644, 0755, 0600, 0444};
  for (int i = 0; i < 300; ++i) {
    // For example, i = 7 gives d7/deep/er/f7 and i = 8 gives d8/f8.
    std::string rel = "d" + std::to_string(i % 30) + (i % 7 == 0 ? "/deep/er" : "") + "/f" + std::to_string(i);
    Write(rel, std::string(size_t(100 + i * 13), char('a' + i % 26)), modes[i % 4]);
    // The steps are even because DOS times count in two seconds. Offsets of 0 to 8 seconds stay in
    // one minute, and i % 3 moves the file to another day. UTIME_OMIT leaves the access time
    // alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000 + (i % 5) * 2 + (i % 3) * 86400, 0}};
    utimensat(AT_FDCWD, (src_ + "/" + rel).c_str(), times, 0);
  }
  InSrc("zip -q -r ../many.zip .");
  // unzip's output serves as the reference for contents, types, modes and times.
  Sh("unzip -q -o '" + root_ + "/many.zip' -d '" + root_ + "/unzipped'");
  EXPECT_TRUE(UnZipArchive(root_ + "/many.zip", dest_).ok());
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(root_ + "/unzipped")) {
    std::string rel = fs::relative(e.path(), root_ + "/unzipped").string();
    SCOPED_TRACE(rel);
    struct stat want = Stat(e.path().string()), got = Stat(D(rel));
    EXPECT_EQ(got.st_mode & S_IFMT, want.st_mode & S_IFMT);
    // Folders are compared by type only; their modes and times are left out.
    if (!S_ISREG(want.st_mode)) continue;
    ++files;
    EXPECT_EQ(Read(D(rel)), Read(e.path().string()));
    EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777);
    EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
  }
  // Makes sure that the loop really compared the whole set and did not pass over a short listing.
  EXPECT_EQ(files, 300);
}

TEST_F(ZipExtract, ItemsHoppingBetweenFoldersLandWhereTheySay) {
  EXPECT_TRUE(UnZipArchive(Recipe("hopping_folders"), dest_).ok());
  // Each text is the item's position and its archived name, so a mix-up between folders of similar
  // paths would show at once.
  EXPECT_EQ(Read(D("a/1")), "6:a/1");  // the second a/1 replaced the first
  EXPECT_EQ(Read(D("b/1")), "1:b/1");
  EXPECT_EQ(Read(D("a/2")), "2:a/2");
  EXPECT_EQ(Read(D("a/b/1")), "3:a/b/1");
  EXPECT_EQ(Read(D("a/b/c/1")), "4:a/b/c/1");
  EXPECT_EQ(Read(D("b/2")), "5:b/2");
  // "." and doubled separators vanish from the path: "a/./b//2" lands in the same a/b as the
  // others.
  EXPECT_EQ(Read(D("a/b/2")), "7:a/./b//2");
  EXPECT_EQ(Read(D("top")), "8:top");
  EXPECT_EQ(Read(D("a/b/3")), "9:a\\b\\3");
  EXPECT_EQ(Read(D("b/c/1")), "10:b/c/1");
  // The listings would show a stray folder or a file put one level too high or too low.
  EXPECT_EQ(Listing(D("a")), (std::set<std::string>{"1", "2", "b"}));
  EXPECT_EQ(Listing(D("a/b")), (std::set<std::string>{"1", "2", "3", "c"}));
  EXPECT_EQ(Outside(), std::set<std::string>());
}

TEST_F(ZipExtract, ItemsCreateTheirDirectories) {
  Write("a/b/c.txt", "deep");
  Write("top.txt", "top");
  InSrc("zip -q -D ../nodirs.zip a/b/c.txt top.txt");  // no directory items at all
  InSrc("zip -q -r ../tree.zip a top.txt");
  for (const char* zip : {"nodirs", "tree"}) {
    SCOPED_TRACE(zip);
    // Starting without a destination, so that the first archive's folders cannot help the second.
    fs::remove_all(root_ + "/out");
    EXPECT_TRUE(UnZipArchive(root_ + "/" + zip + ".zip", dest_).ok());
    EXPECT_TRUE(fs::is_directory(D("a/b")));
    EXPECT_EQ(Read(D("a/b/c.txt")), "deep");
    EXPECT_EQ(Read(D("top.txt")), "top");
  }
}

TEST_F(ZipExtract, AnEmptyArchiveSucceedsAndMakesTheDestination) {
  std::string zip = Recipe("empty");
  // None of new, deeper or dest exists yet; the whole chain has to be made although there is no
  // item to ask for it.
  std::string dest = root_ + "/out/new/deeper/dest";
  EXPECT_TRUE(UnZipArchive(zip, dest).ok());
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_FALSE(fs::exists(zip));
}

TEST_F(ZipExtract, EmptyItemsAreEmptyFiles) {
  EXPECT_TRUE(UnZipArchive(Recipe("empty_item"), dest_).ok());
  // An item without content still has to leave a file.
  EXPECT_TRUE(fs::is_regular_file(D("empty.txt")));
  EXPECT_EQ(fs::file_size(D("empty.txt")), 0u);
  EXPECT_EQ(fs::file_size(D("deflated-empty.txt")), 0u);
  EXPECT_EQ(Read(D("full.txt")), "full");
}

TEST_F(ZipExtract, ANameEndingInASeparatorIsAFolderWhateverItsAttributes) {
  // "d/" of a Unix host with attributes 0, as jar and Go write folders;
  // "w\" of a DOS host; "u\" of a Unix host is a file named so, and fails.
  std::string zip = Recipe("unix_dir_zero");
  // Names ending in a separator become folders here and their neighbours on both sides come out,
  // so such an item does not stop the run.
  EXPECT_TRUE(UnZipArchive(zip, dest_).ok());
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_EQ(Read(D("before.txt")), "b");
  EXPECT_TRUE(fs::is_directory(D("d")));
  EXPECT_TRUE(fs::is_directory(D("w")));
  EXPECT_EQ(Read(D("after.txt")), "a");
  ZipExtractor e;
  EXPECT_EQ(e.Extract(Recipe("unix_backslash_file"), dest_).code(), EISDIR);
  EXPECT_EQ(e.last_result(), ZipResult::kCreate);
  EXPECT_EQ(e.item().index, 1);
}

TEST_F(ZipExtract, FolderEntriesWithAnEmptyStreamAndAPipesDataExtract) {
  // A folder deflated to an empty stream with a data descriptor (Go), and
  // an item with the mode of the pipe zip read it from.
  EXPECT_TRUE(UnZipArchive(Recipe("deflated_folder"), dest_).ok());
  EXPECT_TRUE(fs::is_directory(D("dir")));
  EXPECT_EQ(Read(D("dir/a.txt")), "in dir");
  // The first "-" sends the archive to standard output, the second reads the item from standard
  // input and gives it the name "-". cat keeps zip from seeking back in its output.
  Sh("printf data | zip -q - - | cat > '" + root_ + "/pipe.zip'");
  EXPECT_TRUE(UnZipArchive(root_ + "/pipe.zip", dest_).ok());
  EXPECT_EQ(Read(D("-")), "data");
  // Unlike sockets and devices, a pipe's mode is accepted, but what is created is an ordinary file
  // with the data.
  EXPECT_TRUE(S_ISREG(Stat(D("-")).st_mode));
  EXPECT_TRUE(UnZipArchive(Recipe("special_fifo"), dest_).ok());
  EXPECT_TRUE(S_ISREG(Stat(D("special")).st_mode));
}

TEST_F(ZipExtract, TheWholeCentralDirectoryIsReadWhateverTheEndRecordCounts) {
  std::string zip = Recipe("cd_count_short");
  EXPECT_TRUE(UnZipArchive(zip, dest_).ok());
  // c.txt proves the point: stopping at the count in the end record would have left out the last
  // file.
  EXPECT_EQ(Listing(dest_), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(Read(D("c.txt")), "c");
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
  // 0660 without the bits of 022 is 0640.
  EXPECT_EQ(Mode(D("group.txt")), 0640u);
  // The setuid bit is dropped; of 04755 only 0755 remains.
  EXPECT_EQ(Mode(D("setuid")), 0755u);
  EXPECT_EQ(Mode(D("ro.txt")), 0444u);

  // A read-only file is not replaced, even for root; the items before it are.
  std::ofstream(D("plain.txt")) << "changed";
  // Comes after ro.txt in the archive, so this text shows whether the second run went on past the
  // failure.
  std::ofstream(D("after.txt")) << "untouched";
  ZipExtractor again;
  // Items are taken in the order of zip's command line: plain.txt is replaced again, ro.txt stops
  // the run with EACCES, and after.txt is not reached.
  EXPECT_EQ(again.Extract(zip, dest_).code(), EACCES);
  EXPECT_EQ(again.last_result(), ZipResult::kCreate);
  EXPECT_EQ(again.item().name, "ro.txt");
  EXPECT_EQ(Read(D("plain.txt")), "p");
  EXPECT_EQ(Read(D("after.txt")), "untouched");
}

TEST_F(ZipExtract, DosAttributesGiveReadOnlyAndDirectories) {
  EXPECT_TRUE(UnZipArchive(Recipe("dos_attrs"), dest_).ok());
  // A DOS item carries no Unix mode. Ordinary ones come out as 0644 under this umask, read-only
  // ones without any write bit.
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
  // Longer than the new text on purpose: if the file were overwritten without being shortened, the
  // rest would remain behind "v2".
  std::ofstream(D("tool")) << "version one, longer";
  // Differs from the item's 0755, so the check below shows that the mode comes from the archive
  // and not from the file that was there.
  chmod(D("tool").c_str(), 0600);
  EXPECT_TRUE(UnZipArchive(root_ + "/tool.zip", dest_).ok());
  EXPECT_EQ(Read(D("tool")), "v2");
  EXPECT_EQ(Mode(D("tool")), 0755u);
}

TEST_F(ZipExtract, SymlinkItemsBecomeFilesHoldingTheLinkText) {
  Write("target.txt", "target", 0644);
  // With -y zip stores the links themselves. Their data is the path they point to, which is what
  // the extracted files must hold.
  InSrc("ln -s target.txt link && ln -s /etc/passwd abs && zip -q -y ../links.zip link abs");
  EXPECT_TRUE(UnZipArchive(root_ + "/links.zip", dest_).ok());
  EXPECT_TRUE(S_ISREG(Stat(D("link")).st_mode));
  EXPECT_EQ(Read(D("link")), "target.txt");
  EXPECT_EQ(Read(D("abs")), "/etc/passwd");
  EXPECT_EQ(Mode(D("abs")), 0644u);  // a link's 0777 does not make an executable
}

TEST_F(ZipExtract, TimesComeFromDosFieldsAndUtBlocks) {
  EXPECT_TRUE(UnZipArchive(Recipe("times"), dest_).ok());
  // 981173106 is that date and time read as UTC. Five hours east the same clock time comes 18000
  // seconds earlier, at 981155106.
  const int64_t dos = 981173106 - kTzOffset;  // 2001-02-03 04:05:06 local
  struct Case {
    const char* name;
    // Where a UT block gives no access time, as in ut1.txt, the DOS time is expected in its place.
    int64_t mtime, atime;
  } cases[] = {
      {"dos.txt", dos, dos},
      {"ut1.txt", 1234567890, dos},  // flags 1: only the modification time
      {"ut3.txt", 1000000000, 1100000000},
      {"baddate.txt", 315532800 - kTzOffset, 315532800 - kTzOffset},  // month 13: 1980-01-01 local
  };
  for (const Case& c : cases) {
    // Nothing reads the files before this, as reading could move their access time.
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
  // f4.txt and f5.txt come after the bad item. Their old texts show that the run stopped there and
  // did not skip just one item.
  std::ofstream(D("f4.txt")) << "old 4";
  std::ofstream(D("f5.txt")) << "old 5";
  ZipExtractor e;
  EXPECT_FALSE(e.Extract(zip, dest_).ok());
  EXPECT_EQ(e.last_result(), ZipResult::kData);
  // Indexes count from 0, so this is the third item.
  EXPECT_EQ(e.item().index, 2);
  EXPECT_EQ(fs::file_size(D("f1.txt")), 50000u);
  EXPECT_EQ(fs::file_size(D("f2.txt")), 50000u);
  EXPECT_EQ(Listing(dest_), (std::set<std::string>{"f1.txt", "f2.txt", "f4.txt", "f5.txt"}));  // nothing of f3
  EXPECT_EQ(Read(D("f4.txt")), "old 4");
  EXPECT_EQ(Read(D("f5.txt")), "old 5");
  // A second run over the same folder fails in the same way, and the archive stays for another
  // try.
  EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
  EXPECT_TRUE(fs::exists(zip));
}

TEST_F(ZipExtract, AnItemFailingItsChecksumLeavesNothingOnEitherSideOfTheWholeItemLimit) {
  // Items up to the limit are read whole before their file is made, larger
  // ones stream into a file without a name: neither may leave a file, nor
  // touch one that was there. Stored, with one byte of the data changed.
  const size_t sizes[] = {1000, size_t(kZipWholeItemSize), size_t(kZipWholeItemSize) + 1, 3 << 20};
  for (size_t size : sizes) {
    for (bool old : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (old ? " over an older file" : " as a new file"));
      fs::remove(root_ + "/bad.zip");
      fs::remove_all(root_ + "/out");
      fs::create_directories(dest_);
      // A local header has 30 fixed bytes, with the lengths of name and extra field at 26 and 28.
      // For 1000 bytes in item.bin the changed byte is at 30 + 8 + 0 + 500 = 538. A single flipped
      // bit is certain to change a CRC-32, while the sizes still match.
      Sh("python3 -c \"import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('item.bin', bytes(range(256)) * (" +
         std::to_string(size) + " // 256) + b'x' * (" + std::to_string(size) +
         " % 256))\n"
         "b = bytearray(open(sys.argv[1], 'rb').read())\n"
         "at = 30 + int.from_bytes(b[26:28], 'little') + int.from_bytes(b[28:30], 'little') + " +
         std::to_string(size / 2) + "\n"
         "b[at] ^= 1\n"
         "open(sys.argv[1], 'wb').write(b)\" '" + root_ + "/bad.zip'");
      if (old) std::ofstream(D("item.bin")) << "old";
      ZipExtractor e;
      platform::Status status = e.Extract(root_ + "/bad.zip", dest_);
      EXPECT_EQ(status.code(), EBADMSG) << status.message();
      EXPECT_EQ(e.last_result(), ZipResult::kData);
      // A new item leaves an empty folder, and an older file remains the single entry, with no
      // temporary name beside it.
      EXPECT_EQ(Listing(dest_), old ? std::set<std::string>{"item.bin"} : std::set<std::string>{});
      if (old) {
        EXPECT_EQ(Read(D("item.bin")), "old");
      }
    }
  }
}

TEST_F(ZipExtract, ArchivesInOtherFormsStillExtract) {
  Write("big.bin", std::string(300000, 'q'));
  Write("small.txt", "small");
  struct Case {
    const char* what;
    // Runs in src/ and has to leave its result as a.zip in the root.
    std::string cmd;
  } cases[] = {
      {"zip64", "zip -q -fz ../a.zip big.bin small.txt"},
      {"streamed, with data descriptors", "zip -q - big.bin small.txt | cat > ../a.zip"},
      // Its end record marks the directory's offset for zip64 but no zip64
      // record follows: the directory ends where the end record begins.
      {"zip64, streamed", "zip -q -fz - big.bin small.txt | cat > ../a.zip"},
      {"stored", "zip -q -0 ../a.zip big.bin small.txt"},
      {"zip64 local headers, by zipfile",
       "python3 '" ZL_ZIP_TEST_DIR "/make_archive.py' zip64_forced ../a.zip"},
      // A self-extractor's stub in front: offsets as zip wrote them, then
      // moved by the stub's length with zip -A.
      {"behind a stub", "zip -q ../s.zip big.bin small.txt && (head -c 5000 /dev/urandom; cat ../s.zip) > ../a.zip"},
      {"zip64, behind a stub",
       "zip -q -fz ../s.zip big.bin small.txt && (head -c 5000 /dev/urandom; cat ../s.zip) > ../a.zip"},
      {"behind a stub, offsets adjusted",
       "zip -q ../s.zip big.bin small.txt && (head -c 5000 /dev/urandom; cat ../s.zip) > ../a.zip && "
       "zip -q -A ../a.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // zip adds to an archive that already exists, so files left from the last case would mix two
    // forms in one archive.
    fs::remove(root_ + "/a.zip");
    fs::remove(root_ + "/s.zip");
    fs::remove_all(root_ + "/out");
    InSrc(c.cmd);
    ZipExtractor e;
    // Behind the unadjusted stub the stored offsets are 5000 too small, and the extractor has to
    // find that shift itself.
    EXPECT_TRUE(e.Extract(root_ + "/a.zip", dest_).ok()) << ZipResultName(e.last_result());
    EXPECT_EQ(Read(D("big.bin")), std::string(300000, 'q'));
    EXPECT_EQ(Read(D("small.txt")), "small");
  }
}

TEST_F(ZipExtract, EncryptedOtherMethodsAndDamageFail) {
  Write("first.txt", "first");
  Write("data.txt", std::string(100000, 'd') + "end");
  // The second zip call adds to the archive of the first. first.txt stays readable as item 0, and
  // only data.txt, item 1, needs the password.
  InSrc("zip -q ../enc.zip first.txt && zip -q -P secret ../enc.zip data.txt");
  InSrc("zip -q ../bz.zip first.txt && zip -q -Z bzip2 ../bz.zip data.txt");
  InSrc("zip -q ../plain.zip first.txt data.txt");
  InSrc("zip -q -0 -fz ../plain64.zip first.txt data.txt");
  // Damage made here: a byte flipped early in data.txt's data, and an archive
  // cut short, its end record gone.
  auto flip = [&](const std::string& from, const std::string& to) {
    std::string bytes = Read(root_ + "/" + from);
    // The search starts at 4 to step over the first item's header at 0.
    size_t at = bytes.find("PK\x03\x04", 4);  // data.txt's local header
    ASSERT_NE(at, std::string::npos);
    // The data follows the 30 fixed bytes, the name and the extra field, whose lengths are
    // little-endian. The casts keep bytes above 127 from turning negative.
    size_t data = at + 30 + size_t((unsigned char)bytes[at + 26] | (unsigned char)bytes[at + 27] << 8) +
                  size_t((unsigned char)bytes[at + 28] | (unsigned char)bytes[at + 29] << 8);
    bytes[data + 40] = char(bytes[data + 40] ^ 0xff);
    std::ofstream(root_ + "/" + to, std::ios::binary) << bytes;
  };
  flip("plain.zip", "flip.zip");
  flip("plain64.zip", "flip64.zip");  // zip64: the sizes come from its zip64 blocks
  std::string whole = Read(root_ + "/plain.zip");
  // Without a comment the end record is 22 bytes long, so cutting 30 takes it away together with
  // the last 8 bytes of the directory.
  std::ofstream(root_ + "/cut.zip", std::ios::binary) << whole.substr(0, whole.size() - 30);
  // `kept`: what must be there after the failure, and nothing else: a
  // failed item leaves nothing, a file it would have replaced keeps its
  // content (`old`).
  // `code`: what the failure tells the page's GetError.
  struct Case {
    const char* zip;
    ZipResult want;
    // Result and code are checked separately, as neither follows from the other: ppmd and flip are
    // both kData, but give ENOTSUP and EBADMSG.
    int code;
    int failing_index;  // -1: the archive itself fails
    std::set<std::string> kept;
    std::string old;  // a file of this name there before, or ""
  } cases[] = {
      {"enc", ZipResult::kPassword, ENOTSUP, 1, {"first.txt"}, ""},
      {"ppmd", ZipResult::kData, ENOTSUP, 1, {"ok.txt"}, ""},
      {"flip", ZipResult::kData, EBADMSG, 1, {"first.txt"}, ""},
      {"flip", ZipResult::kData, EBADMSG, 1, {"first.txt", "data.txt"}, "data.txt"},
      {"flip64", ZipResult::kData, EBADMSG, 1, {"first.txt"}, ""},
      {"cut", ZipResult::kNoFile, EINVAL, -1, {}, ""},
      {"bad_crc", ZipResult::kData, EBADMSG, 1, {"ok.txt"}, ""},
      {"bad_crc", ZipResult::kData, EBADMSG, 1, {"ok.txt", "bad.txt"}, "bad.txt"},
      {"cd_size_lies", ZipResult::kData, EBADMSG, 0, {}, ""},
      {"cd_offset_lies", ZipResult::kCorrupt, EBADMSG, 1, {"a.txt"}, ""},
      {"cd_count_lies", ZipResult::kCorrupt, EBADMSG, 2, {"a.txt", "b.txt"}, ""},
      {"long_names", ZipResult::kArgs, ENAMETOOLONG, 1, {std::string(200, 'n')}, ""},
  };
  // Built once before the loop; the other archives in the table come from the commands and damage
  // above.
  for (const char* recipe : {"ppmd", "bad_crc", "cd_size_lies", "cd_offset_lies", "cd_count_lies", "long_names"})
    Recipe(recipe);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    fs::remove_all(root_ + "/out");
    std::string zip = root_ + "/" + c.zip + ".zip";
    if (!c.old.empty()) {
      fs::create_directories(dest_);
      std::ofstream(D(c.old)) << "good";
    }
    ZipExtractor e;
    platform::Status status = e.Extract(zip, dest_);
    EXPECT_EQ(status.code(), c.code) << status.message();
    EXPECT_EQ(e.last_result(), c.want) << ZipResultName(e.last_result());
    // When the archive itself cannot be read there is no item to ask about.
    if (c.failing_index >= 0) {
      EXPECT_EQ(e.item().index, c.failing_index);
    }
    std::set<std::string> found;
    // The destination may not exist when the archive failed before its first item; that counts as
    // nothing kept.
    if (fs::exists(dest_))
      for (auto& entry : fs::directory_iterator(dest_)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, c.kept);
    if (!c.old.empty()) {
      // The older file must keep its text even though an item of the same name was begun.
      EXPECT_EQ(Read(D(c.old)), "good");
    }
    // The same failure through UnZipArchive(), which must not remove the archive then.
    EXPECT_FALSE(UnZipArchive(zip, dest_).ok());
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_EQ(Outside(), std::set<std::string>());
  }
}

}  // namespace
