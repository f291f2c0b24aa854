// A locale with a character set other than UTF-8, made for one test run:
// localedef compiles it into a private folder, and LOCPATH points there only
// while setlocale loads it. Needs Debian's `locales` sources.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace test_support {

class PrivateLocale {
 public:
  // `source` and `charmap` as localedef takes them: "en_US", "ISO-8859-1".
  PrivateLocale(const std::string& source, const std::string& charmap) : name_(source + "." + charmap) {
    char tmpl[] = "/tmp/zl-locale-XXXXXX";
    if (!mkdtemp(tmpl)) {
      why_not_ = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    std::string command = "localedef -i '" + source + "' -f '" + charmap + "' '" + dir_ + "/" + name_ +
                          "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1)  // 1: warnings only
      why_not_ = "localedef cannot make " + name_ + " (Debian package locales)";
  }
  ~PrivateLocale() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  PrivateLocale(const PrivateLocale&) = delete;
  PrivateLocale& operator=(const PrivateLocale&) = delete;

  // Empty when the locale was made.
  const std::string& why_not() const { return why_not_; }
  const std::string& name() const { return name_; }
  // The value of LOCPATH for a process that should find it.
  const std::string& dir() const { return dir_; }

  // Sets LC_ALL of this process to the locale; false when it cannot be loaded.
  bool Apply() const {
    const char* old = std::getenv("LOCPATH");
    std::string saved = old ? old : "";
    setenv("LOCPATH", dir_.c_str(), 1);
    bool ok = std::setlocale(LC_ALL, name_.c_str()) != nullptr;
    if (old) setenv("LOCPATH", saved.c_str(), 1);
    else unsetenv("LOCPATH");
    return ok;
  }

 private:
  std::string name_;
  std::string dir_;
  std::string why_not_;
};

}  // namespace test_support
