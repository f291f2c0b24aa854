// A private X server (Xvfb) for tests, with an optional window manager
// (openbox). The test process's DISPLAY points at it while it runs.
#pragma once

#include <string>
#include <sys/types.h>

namespace zltest {

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts Xvfb on a free display number with one screen of `size`
  // ("1280x1024x24") and waits until it accepts clients. False with a reason
  // when there is no Xvfb binary or it did not come up.
  bool Start(const std::string& size, std::string* why);
  // Starts openbox on the display and waits until it manages the screen.
  bool StartWindowManager(std::string* why);
  void Stop();

  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t server_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

// Whether `program` is an executable on PATH.
bool HaveProgram(const char* program);

}  // namespace zltest
