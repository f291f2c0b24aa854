#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
  ~UmaskScope() { umask(old_); }

 private:
  mode_t old_;
};

TEST(ExecutablePath, NamesTheRunningProgram) {
  StatusOr<std::string> found = ExecutablePath();
  ASSERT_TRUE(found.ok()) << found.status().message();
  const std::string& exe = *found;
  EXPECT_EQ(exe[0], '/');
  struct stat named, running;
  ASSERT_EQ(stat(exe.c_str(), &named), 0);
  ASSERT_EQ(stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(named.st_ino, running.st_ino);
  EXPECT_EQ(named.st_dev, running.st_dev);
}

TEST(CurrentUmask, ReadsTheMaskAndLeavesIt) {
  UmaskScope scope(027);
  EXPECT_EQ(CurrentUmask(), mode_t(027));
  EXPECT_EQ(CurrentUmask(), mode_t(027));  // the first read changed nothing
  umask(0);
  EXPECT_EQ(CurrentUmask(), mode_t(0));
}

TEST(WriteAll, WritesEveryByteOrSaysWhyNot) {
  test_support::TempDir dir;
  const std::string path = dir / "f";
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, data.data(), data.size()).ok());
  // At an offset, without moving the file position.
  ASSERT_TRUE(WriteAllAt(fd, "XYZ", 3, 10).ok());
  ASSERT_TRUE(WriteAll(fd, "end", 3).ok());
  close(fd);
  std::string want = data + "end";
  want.replace(10, 3, "XYZ");
  EXPECT_EQ(Read(path), want);

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    EXPECT_EQ(WriteAll(full, "x", 1).code(), ENOSPC);
    EXPECT_EQ(WriteAllAt(full, "x", 1, 0).code(), ENOSPC);
    close(full);
  }
  EXPECT_EQ(WriteAll(-1, "x", 1).code(), EBADF);
}

TEST(MakeDirectories, MakesEveryMissingLevelWithTheMode) {
  test_support::TempDir dir;
  UmaskScope scope(022);
  ASSERT_TRUE(MakeDirectories(dir / "a/b//c/", 0700).ok());
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(S_ISDIR(Mode(dir / level))) << level;
    EXPECT_EQ(Mode(dir / level) & 07777, 0700u) << level;
  }
  // Levels that were there keep their mode; the new ones get theirs.
  ASSERT_EQ(chmod((dir / "a").c_str(), 0755), 0);
  ASSERT_TRUE(MakeDirectories(dir / "a/d/e", 0777).ok());
  EXPECT_EQ(Mode(dir / "a") & 07777, 0755u);
  EXPECT_EQ(Mode(dir / "a/d/e") & 07777, 0755u);  // 0777 under the umask
  // Relative to the current folder.
  std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(MakeDirectories("r/s", 0777).ok());
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(S_ISDIR(Mode(dir / "r/s")));
}

TEST(MakeDirectories, TheLastLevelDecides) {
  test_support::TempDir dir;
  Put(dir / "file", "x");
  ASSERT_EQ(mkdir((dir / "there").c_str(), 0700), 0);
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {dir / "there", EEXIST},       // asked for because it was not seen: not made now
      {dir / "file", EEXIST},        // something else in its place
      {dir / "file/below", ENOTDIR}, // a file in the way of a level above
      {"", ENOENT},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeDirectories(c.path, 0777).code(), c.error) << c.path;
  EXPECT_EQ(Read(dir / "file"), "x");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"file", "there"}));
}

TEST(FileReplacement, TakesTheOldModeAndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  const std::string target = dir / "config.ini";
  Put(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0751), 0);
  {
    FileReplacement r(target);
    ASSERT_TRUE(r.status().ok());
    ASSERT_TRUE(r.Write("new ", 4).ok());
    // While it is written the target is untouched and the new content is
    // private, beside it.
    EXPECT_EQ(Read(target), "old");
    std::vector<std::string> names = Entries(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".config.ini.", 0), 0u) << names[0];
    EXPECT_EQ(Mode(dir / names[0]) & 07777, 0600u);
    ASSERT_TRUE(r.Write("content", 7).ok());
    ASSERT_TRUE(r.Commit(/*durable=*/true).ok());
    EXPECT_EQ(r.Commit(false).code(), EINVAL);  // only once
  }
  EXPECT_EQ(Read(target), "new content");
  EXPECT_EQ(Mode(target) & 07777, 0751u);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"config.ini"});
}

TEST(FileReplacement, APartialFileIsContinuedKeptOnlyWhenAskedAndRestartedOnRequest) {
  test_support::TempDir dir;
  const std::string target = dir / "big", partial = dir / ".big.part";
  Put(target, "old");
  {
    FileReplacement r(target, partial);
    EXPECT_EQ(r.resumed(), 0u);
    ASSERT_TRUE(r.Write("first ", 6).ok());
    r.KeepOnFailure(true);
  }  // failed, kept
  EXPECT_EQ(Read(partial), "first ");
  EXPECT_EQ(Read(target), "old");
  {
    FileReplacement r(target, partial);
    EXPECT_EQ(r.resumed(), 6u);
    ASSERT_TRUE(r.Write("second", 6).ok());
    ASSERT_TRUE(r.Commit(false).ok());
  }
  EXPECT_EQ(Read(target), "first second");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"big"});

  Put(partial, "stale");
  {
    FileReplacement r(target, partial);
    EXPECT_EQ(r.resumed(), 5u);
    ASSERT_TRUE(r.Restart().ok());
    EXPECT_EQ(r.resumed(), 0u);
    ASSERT_TRUE(r.Write("fresh", 5).ok());
  }  // failed, not kept
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"big"});
  {
    FileReplacement r(target, partial);
    ASSERT_TRUE(r.Write("x", 1).ok());
    ASSERT_TRUE(r.Commit(false).ok());
  }
  EXPECT_EQ(Read(target), "x");
  {
    FileReplacement first(target, partial);
    FileReplacement second(target, partial);  // would mix its data into the first's
    EXPECT_EQ(second.status().code(), EBUSY);
    ASSERT_TRUE(first.Write("y", 1).ok());
    ASSERT_TRUE(first.Commit(false).ok());
  }
  EXPECT_EQ(Read(target), "y");
}

// Whatever is planted in the partial file's place is replaced by a fresh
// file of ours, never written through.
TEST(FileReplacement, APlantedPartialFileIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& victim, const std::string& partial);
  } cases[] = {
      {"symbolic link", [](const std::string& v, const std::string& p) { ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0); }},
      {"hard link", [](const std::string& v, const std::string& p) { ASSERT_EQ(link(v.c_str(), p.c_str()), 0); }},
      {"fifo", [](const std::string&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const std::string&, const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const std::string victim = dir / "victim", target = dir / "target", partial = dir / ".target.part";
    Put(victim, "precious");
    c.plant(victim, partial);
    {
      FileReplacement r(target, partial);
      if (std::string(c.name) == "folder") {
        EXPECT_FALSE(r.status().ok());  // a folder cannot go with unlink; the caller falls back
        continue;
      }
      ASSERT_TRUE(r.status().ok()) << r.status().message();
      EXPECT_EQ(r.resumed(), 0u);
      ASSERT_TRUE(r.Write("new data", 8).ok());
      ASSERT_TRUE(r.Commit(false).ok());
    }
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_EQ(Read(target), "new data");
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// A kept partial file's record never claims more than reached the disk, and
// a later try trusts the file only as far as both reach.
TEST(FileReplacement, AKeptPartialFileIsRecordedWithItsLengthOnTheDisk) {
  test_support::TempDir dir;
  const std::string target = dir / "big", partial = dir / ".big.part", record = dir / ".big.part.meta";
  {
    FileReplacement r(target, partial);
    ASSERT_TRUE(r.Write("0123456789", 10).ok());
    r.KeepWithRecord(record, "head\n");
  }  // failed: kept with its record
  EXPECT_EQ(Read(record), "head\n10\n");
  EXPECT_EQ(Read(partial), "0123456789");
  {
    FileReplacement r(target, partial);
    EXPECT_EQ(r.resumed(), 10u);
    ASSERT_TRUE(r.TrustUpTo(4).ok());  // a record that says less: the rest goes
    EXPECT_EQ(r.resumed(), 4u);
    ASSERT_TRUE(r.TrustUpTo(40).ok());  // one that says more: the file is what there is
    EXPECT_EQ(r.resumed(), 4u);
    ASSERT_TRUE(r.Write("xy", 2).ok());
    r.KeepWithRecord(record, "head\n");
    r.DropRecord();  // the data turned out not to belong to it
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{});
  {
    FileReplacement r(target, partial);
    ASSERT_TRUE(r.Write("abc", 3).ok());
    r.KeepWithRecord(record, "head\n");
    ASSERT_TRUE(r.Commit(false).ok());
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"big"});  // a committed file leaves no record
}

TEST(FileReplacement, NewFileFollowsTheUmask) {
  test_support::TempDir dir;
  UmaskScope scope(027);
  FileReplacement r(dir / "new");
  ASSERT_TRUE(r.Write("x", 1).ok());
  ASSERT_TRUE(r.Commit(false).ok());
  EXPECT_EQ(Mode(dir / "new") & 07777, 0640u);
}

TEST(FileReplacement, UncommittedOrFailedLeavesTheTargetAlone) {
  test_support::TempDir dir;
  const std::string target = dir / "keep";
  Put(target, "old");
  {
    FileReplacement r(target);
    ASSERT_TRUE(r.Write("new", 3).ok());
  }  // gone without a commit
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"keep"});

  FileReplacement nowhere(dir / "missing/file");
  EXPECT_EQ(nowhere.status().code(), ENOENT);
  EXPECT_EQ(nowhere.Write("x", 1).code(), ENOENT);  // the first failure stays the reason
  EXPECT_EQ(nowhere.Commit(false).code(), ENOENT);

  // A folder in the target's place: the rename fails, the folder stays.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  FileReplacement onto_folder(dir / "folder");
  ASSERT_TRUE(onto_folder.Write("x", 1).ok());
  EXPECT_EQ(onto_folder.Commit(false).code(), EISDIR);
  EXPECT_TRUE(S_ISDIR(Mode(dir / "folder")));
}

TEST(FileReplacement, ALinkIsReplacedNotFollowed) {
  test_support::TempDir dir;
  Put(dir / "real", "real");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  FileReplacement r(dir / "link");
  ASSERT_TRUE(r.Write("new", 3).ok());
  ASSERT_TRUE(r.Commit(false).ok());
  EXPECT_TRUE(S_ISREG(Mode(dir / "link")));
  EXPECT_EQ(Read(dir / "link"), "new");
  EXPECT_EQ(Read(dir / "real"), "real");
}

TEST(FileReplacement, KeepsTheOwnerWhereItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give files away";
  test_support::TempDir dir;
  const std::string target = dir / "theirs";
  Put(target, "old");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 04750), 0);
  FileReplacement r(target);
  ASSERT_TRUE(r.Write("new", 3).ok());
  ASSERT_TRUE(r.Commit(false).ok());
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04750u);  // the change of owner did not drop set-user-ID
}

TEST(RemoveStaleReplacements, TakesOnlyWhatNoLiveReplacementHolds) {
  test_support::TempDir dir;
  const std::string target = dir / "config.ini";
  Put(target, "settings");
  // Left by writers that died: no one holds them.
  const char* stale[] = {".config.ini.Ab12Cd", ".config.ini.zzzzzz"};
  for (const char* name : stale) Put(dir / name, "half");
  // The target, files that are not its temporary files, and one another
  // process is writing (it holds the lock).
  const char* kept[] = {"config.ini",        ".config.ini.bak",   ".config.ini.Ab12C",
                        ".config.ini.Ab12Cde", ".other.ini.Ab12Cd", "config.ini.Ab12Cd", ".config.ini.Writer"};
  for (const char* name : kept)
    if (Mode(dir / name) == 0) Put(dir / name, "x");
  int held = open((dir / ".config.ini.Writer").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // And one this process is writing.
  FileReplacement live(target);
  ASSERT_TRUE(live.Write("new", 3).ok());

  RemoveStaleReplacements(target);
  for (const char* name : stale) EXPECT_EQ(Mode(dir / name), 0u) << name;
  for (const char* name : kept) EXPECT_NE(Mode(dir / name), 0u) << name;
  EXPECT_EQ(Entries(dir.path()).size(), std::size(kept) + 1);  // with the live temporary file
  ASSERT_TRUE(live.Commit(false).ok());
  EXPECT_EQ(Read(target), "new");
  close(held);
}

TEST(RemoveTemporaryFiles, EndsEveryOpenReplacementAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir dir;
  const std::string target = dir / "download.bin";
  Put(target, "old");
  // In a child: the switch is for a process that ends.
  EXPECT_EXIT(
      {
        FileReplacement open(target);
        bool wrote = open.Write("partial", 7).ok();
        RemoveTemporaryFiles();
        bool gone = Entries(dir.path()) == std::vector<std::string>{"download.bin"};
        bool refused = open.Commit(false).code() == ECANCELED;
        FileReplacement later(dir / "later");
        bool later_refused = later.status().code() == ECANCELED;
        bool kept = Read(target) == "old" && Entries(dir.path()) == std::vector<std::string>{"download.bin"};
        _exit(wrote && gone && refused && later_refused && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RemoveTemporaryFiles, AnExitKeepsARecordedPartialFileWithItsRecord) {
  test_support::TempDir dir;
  const std::string target = dir / "big", partial = dir / ".big.part", record = partial + ".meta";
  // exit() while the replacements are still open, as the page's Exit does.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* open = new FileReplacement(target, partial);
    open->Write("0123456", 7).IgnoreError();
    open->KeepWithRecord(record, "head\n");
    auto* unrecorded = new FileReplacement(dir / "small", dir / ".small.part");
    unrecorded->Write("x", 1).IgnoreError();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(partial), "0123456");
  EXPECT_EQ(Read(record), "head\n7\n");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".big.part", ".big.part.meta"}));
}

}  // namespace
}  // namespace platform
