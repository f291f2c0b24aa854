/*
 * Runs a private Xvfb server, and openbox on it if asked, as child processes. Start reads the
 * display number from a pipe and exports it as DISPLAY, which is how programs and libraries
 * started later find the server, so it has to succeed before StartWindowManager is called. Both
 * return false with the reason in *why. Stop ends the children and also runs from the destructor;
 * a second call finds nothing left to do.
 */
#include "tests/integration/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zltest {
namespace {

// A failed exec shows only as the child exiting with 127, so callers learn of it from a closed
// pipe or waitpid. keep_fd stays open across the exec; -1 keeps none.
pid_t Spawn(const std::vector<std::string>& argv, int keep_fd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keep_fd) close(fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void Kill(pid_t* pid) {
  // kill() with 0 or -1 would signal many processes at once, so an unset pid must stop here.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

}  // namespace

bool HaveProgram(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(at, end - at) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

XDisplay::~XDisplay() { Stop(); }

bool XDisplay::Start(const std::string& size, std::string* why) {
  if (!HaveProgram("Xvfb")) {
    *why = "no Xvfb on PATH (Debian package xvfb)";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "pipe failed";
    return false;
  }
  // -displayfd: the server picks a free display and writes its number once
  // it accepts connections.
  server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp",
                   "-noreset"},
                  fds[1]);
  // With the parent's write end closed, read() returns 0 as soon as a server that failed exits,
  // instead of the loop waiting out its 30 seconds.
  close(fds[1]);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (number.empty() || number.back() != '\n') {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p = {fds[0], POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    *why = "Xvfb did not start";
    Stop();
    return false;
  }
  number.pop_back();
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

bool XDisplay::StartWindowManager(std::string* why) {
  if (!HaveProgram("openbox")) {
    *why = "no openbox on PATH (Debian package openbox)";
    return false;
  }
  Display* dpy = XOpenDisplay(name_.c_str());
  if (!dpy) {
    *why = "cannot open " + name_;
    return false;
  }
  wm_ = Spawn({"openbox", "--sm-disable"}, -1);
  // openbox announces itself on the root window once it manages the screen.
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  bool up = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!up && std::chrono::steady_clock::now() < deadline) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // An absent property also returns Success, but with n at 0, so n == 1 shows that it is set.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        n == 1)
      up = true;
    if (data) XFree(data);
    if (!up) {
      if (waitpid(wm_, nullptr, WNOHANG) == wm_) {
        // waitpid has reaped the process, so Stop must not signal a pid that may be in use again.
        wm_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  XCloseDisplay(dpy);
  if (!up) *why = "openbox did not start";
  return up;
}

void XDisplay::Stop() {
  Kill(&wm_);
  Kill(&server_);
}

}  // namespace zltest
