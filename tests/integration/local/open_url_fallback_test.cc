// OpenUrl on a desktop where GIO knows no handler at all, so xdg-open (a
// stub here) opens instead. It must be given what GIO would have been
// given: the address as it is, a path made absolute, never an option.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "local/services.h"
#include "tests/integration/local/stub_programs.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

std::string g_root;

// Set up before any test runs: GIO reads its handlers once per process.
class NoHandlers : public testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<test_support::TempDir>("zl-open-url");
    g_root = root_->path();
    for (const char* d : {"/data", "/config", "/bin", "/cwd"}) mkdir((g_root + d).c_str(), 0755);
    stubs::Write(g_root + "/bin/xdg-open", stubs::Recorder(g_root + "/opened"), 0755);
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) setenv(v, (g_root + "/data").c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) setenv(v, (g_root + "/config").c_str(), 1);
    setenv("PATH", (g_root + "/bin:/usr/bin:/bin").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<test_support::TempDir> root_;
};

const auto* const g_env = testing::AddGlobalTestEnvironment(new NoHandlers);

// What the stub xdg-open was started with.
std::vector<std::string> Opened(const std::string& target) {
  const std::string out = g_root + "/opened";
  unlink(out.c_str());
  EXPECT_TRUE(OpenUrl(target).ok()) << target;
  if (!stubs::WaitFor([&] { return stubs::Exists(out); })) return {"(not started)"};
  return stubs::Lines(stubs::Read(out), "arg=");
}

TEST(OpenUrlWithoutDesktopHandlers, XdgOpenGetsTheResolvedTargetNeverAnOption) {
  ASSERT_EQ(chdir((g_root + "/cwd").c_str()), 0);
  for (const stubs::RelativeTarget& t : stubs::kOptionLikeTargets)
    EXPECT_EQ(Opened(t.text), std::vector<std::string>{"<" + g_root + "/cwd/" + t.file + ">"}) << t.text;
  EXPECT_EQ(Opened("https://example.com/news?id=1"), std::vector<std::string>{"<https://example.com/news?id=1>"});
}

}  // namespace
}  // namespace local
