#include "local/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "local/unprivileged_test.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    launcher_ = root_ + "/launcher";
    data_ = root_ + "/data";
    ASSERT_EQ(mkdir(launcher_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(data_.c_str(), 0755), 0);
  }

  PageSettings Make() {
    return PageSettings({[this] { return launcher_; }, [this] { return data_; },
                         [this](const std::string& text) { boxes_.push_back(text); }});
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  // What the page's methods give, whatever the status.
  static std::string Client(PageSettings& s, const std::string& key, const std::string& def) {
    std::string value;
    s.ReadConfig(key, def, &value).IgnoreError();
    return value;
  }
  static std::string Launcher(PageSettings& s, const std::string& key, const std::string& def) {
    std::string value;
    s.ReadLauncherConfig(key, def, &value).IgnoreError();
    return value;
  }
  static std::string ClientDir(const PageSettings& s) {
    std::string path;
    s.GetClientDirPath(&path).IgnoreError();
    return path;
  }
  static bool Admin(PageSettings& s) {
    bool admin = true;
    s.IsAdmin(&admin).IgnoreError();
    return admin;
  }

  test_support::TempDir temp_{"zl-settings"};
  // Members are initialized in declaration order, so temp_ has to stay above root_.
  const std::string root_ = temp_.path();
  std::string launcher_, data_;
  std::vector<std::string> boxes_;
};

TEST_F(SettingsTest, ClientDirectoryIsMadeOnFirstNeed) {
  PageSettings s = Make();
  std::string value;
  // The status and the value are separate answers: ENOENT reports the missing file, while the
  // value still receives the default.
  EXPECT_EQ(s.ReadConfig("k", "dflt", &value).code(), ENOENT);  // no file yet
  EXPECT_EQ(value, "dflt");
  EXPECT_EQ(Client(s, "k", ""), "");
  struct stat st;
  ASSERT_EQ(stat((data_ + "/ZUMRA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(Exists(data_ + "/ZUMRA/config.ini"));  // a read makes no file
  EXPECT_EQ(ClientDir(s), data_ + "/ZUMRA/");

  // Gone again: the next call makes it again.
  ASSERT_EQ(rmdir((data_ + "/ZUMRA").c_str()), 0);
  std::string path;
  EXPECT_TRUE(s.GetClientDirPath(&path).ok());
  EXPECT_EQ(path, data_ + "/ZUMRA/");
  EXPECT_TRUE(Exists(data_ + "/ZUMRA"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SettingsTest, MissingDataHomeIsMadePrivate) {
  // SetUp made only launcher and data, so home, .local and share are all missing here. Checking
  // .local, a middle level, shows that parent folders also get mode 0700.
  data_ = root_ + "/home/.local/share";
  PageSettings s = Make();
  EXPECT_TRUE(s.WriteConfig("k", "v").ok());
  EXPECT_EQ(Client(s, "k", ""), "v");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/home/.local").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SettingsTest, BothFilesRoundTripApart) {
  PageSettings s = Make();
  const std::string v300(300, 'v');
  EXPECT_TRUE(s.WriteConfig("Server", v300).ok());
  EXPECT_TRUE(s.WriteLauncherConfig("Server", "launcher").ok());
  // The write keeps all 300 characters, as the file comparison below shows, but the read returns
  // only the first 259. The key is also found despite its different case.
  EXPECT_EQ(Client(s, "SERVER", ""), v300.substr(0, 259));
  EXPECT_EQ(Launcher(s, "server", ""), "launcher");
  EXPECT_EQ(Get(launcher_ + "/config.ini"), "[Game]\r\nServer=launcher\r\n");
  EXPECT_EQ(Get(data_ + "/ZUMRA/config.ini"), "[Game]\r\nServer=" + v300 + "\r\n");
  EXPECT_EQ(s.LauncherDir().value_or(""), launcher_);
}

TEST_F(SettingsTest, FileNamedLikeTheClientDirectoryShowsTheBox) {
  // The temporary stream closes at the end of this statement, so the text is on disk before any
  // call looks at the path.
  std::ofstream(data_ + "/ZUMRA") << "not a folder";
  PageSettings s = Make();
  const std::string box = "create dir failed: " + data_ + "/ZUMRA/";

  // Each call goes on with the path, and says what failed last.
  std::string path, value;
  // The path exists but is no directory, hence EEXIST here. Opening a file beneath it then fails
  // with ENOTDIR in the two calls below. Each of the three calls adds one box.
  EXPECT_EQ(s.GetClientDirPath(&path).code(), EEXIST);
  EXPECT_EQ(path, data_ + "/ZUMRA/");
  EXPECT_EQ(s.ReadConfig("k", "dflt", &value).code(), ENOTDIR);
  EXPECT_EQ(value, "dflt");
  EXPECT_EQ(s.WriteConfig("k", "v").code(), ENOTDIR);
  EXPECT_EQ(boxes_, (std::vector<std::string>{box, box, box}));
  EXPECT_EQ(Get(data_ + "/ZUMRA"), "not a folder");
}

TEST_F(SettingsTest, IsAdminLeavesTheTimeInAWritableFolder) {
  // The comment line and the bare \n endings must survive the update. A file newly made by a write
  // uses \r\n instead, as the round trip test shows.
  std::ofstream(launcher_ + "/config.ini") << "; keep\n[Game]\nk=1\n";
  PageSettings s = Make();
  uint32_t before = uint32_t(std::time(nullptr));
  bool admin = false;
  EXPECT_TRUE(s.IsAdmin(&admin).ok());
  EXPECT_TRUE(admin);
  // If no Time was written, the default "0" falls below the lower bound and the test fails. Taking
  // the clock before and after allows for a second passing during the call.
  uint32_t stamp = uint32_t(std::strtoul(Launcher(s, "Time", "0").c_str(), nullptr, 10));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, uint32_t(std::time(nullptr)));
  EXPECT_EQ(Get(launcher_ + "/config.ini"),
            "; keep\n[Game]\nk=1\nTime=" + std::to_string(stamp) + "\n");
}

TEST_F(SettingsTest, IsAdminIsFalseWhereTheLauncherMayNotWrite) {
  const std::string file = launcher_ + "/config.ini";
  std::ofstream(file) << "[Game]\nTime=7\n";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(launcher_.c_str(), 0555), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  EXPECT_TRUE(RunUnprivileged([this] {
    bool admin = true;
    return Make().IsAdmin(&admin).code() == EACCES && !admin;
  }));
  EXPECT_EQ(Get(file), "[Game]\nTime=7\n");

  // Without a file, a folder that may not be written makes none.
  ASSERT_EQ(chmod(launcher_.c_str(), 0755), 0);
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(chmod(launcher_.c_str(), 0555), 0);
  EXPECT_TRUE(RunUnprivileged([this] {
    PageSettings s = Make();
    return !Admin(s);
  }));
  EXPECT_FALSE(Exists(file));
}

// What `look` saw, from wherever RunUnprivileged ran it.
std::string SeenUnprivileged(const std::function<std::string()>& look) {
  // A forked child changes only its own copy of memory, so the text travels through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  bool ran = RunUnprivileged([&] {
    std::string seen = look();
    // Reading starts only after RunUnprivileged has returned, so the text has to fit in the pipe's
    // buffer; a longer one would leave the writer blocked.
    return write(fds[1], seen.data(), seen.size()) == ssize_t(seen.size());
  });
  // The read loop ends at end of file, which comes only once every write end is closed, this
  // process's own included.
  close(fds[1]);
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
  close(fds[0]);
  return ran ? seen : "failed: " + seen;
}

TEST_F(SettingsTest, PlayersOfAReadOnlyLauncherFolderGetTheirOwnLauncherFile) {
  // An installed package: the launcher's folder and its file with defaults
  // belong to root; a player writes only the data folder.
  const std::string file = launcher_ + "/config.ini", own = data_ + "/ZUMRA/launcher.ini";
  const std::string shipped = "[Game]\nServer=shipped\nLang=en\n";
  std::ofstream(file) << shipped;
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(launcher_.c_str(), 0555), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0777), 0);
  EXPECT_EQ(SeenUnprivileged([this] {
              PageSettings s = Make();
              std::string seen = Launcher(s, "server", "d") + "," + Launcher(s, "Lang", "d");
              seen += s.WriteLauncherConfig("Server", "mine").ok() ? ",written" : ",refused";
              seen += "," + Launcher(s, "SERVER", "d") + "," + Launcher(s, "Lang", "d");
              seen += "," + Launcher(s, "none", "d");
              seen += Admin(s) ? ",admin" : ",no admin";
              return seen + "," + Launcher(s, "Time", "none");
            }),
            "shipped,en,written,mine,en,d,no admin,none");
  EXPECT_EQ(Get(file), shipped);
  EXPECT_EQ(Get(own), "[Game]\r\nServer=mine\r\n");  // IsAdmin wrote nothing here

  // Where the launcher's file can be written (an administrator's run, or the
  // package's folder opened up), it alone counts again.
  ASSERT_EQ(chmod(launcher_.c_str(), 0755), 0);
  PageSettings s = Make();
  EXPECT_EQ(Launcher(s, "Server", "d"), "shipped");
  EXPECT_TRUE(s.WriteLauncherConfig("Lang", "de").ok());
  EXPECT_TRUE(s.Flush().ok());
  EXPECT_EQ(Get(file), "[Game]\nServer=shipped\nLang=de\n");
  EXPECT_TRUE(Admin(s));
  EXPECT_EQ(Get(own), "[Game]\r\nServer=mine\r\n");
  EXPECT_TRUE(boxes_.empty());
}

struct DataHomeCase {
  const char* xdg;  // null: unset
  const char* home;
  const char* expected;
};

TEST(LocalAppDataDir, FollowsTheXdgRules) {
  const DataHomeCase cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"/x/data//", "/home/u", "/x/data"},
      {"relative/data", "/home/u", "/home/u/.local/share"},  // not absolute: ignored
      {"", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u/", "/home/u/.local/share"},
  };
  // The values are copied into strings because setenv and unsetenv may invalidate the pointers
  // that getenv returned.
  std::string old_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  for (const DataHomeCase& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    // EXPECT rather than ASSERT lets the loop finish after a mismatch, so the lines that restore
    // the environment still run.
    EXPECT_EQ(GetLocalAppDataDir(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
  if (old_xdg.empty()) unsetenv("XDG_DATA_HOME");
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace local
