#include "platform/view/termination.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/os/end_signal.h"

namespace platform {
namespace {

EndRequest* g_on_end = nullptr;
std::atomic<bool> g_ending{false};

[[noreturn]] void End(int code, const std::string& reason) {
  // A second end while the first one runs (the display lost during it) ends
  // at once.
  if (!g_ending.exchange(true) && g_on_end) (*g_on_end)(code, reason);
  std::fflush(nullptr);
  _exit(code);
}

gboolean OnSignal(gpointer signal_number) { End(128 + GPOINTER_TO_INT(signal_number), std::string()); }

// In place of GDK's handler, which ends the process at once, leaving the
// transfers' temporary files behind and saying nothing.
int OnDisplayLost(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  End(kDisplayLostExitCode, std::string("lost the connection to the display") + (name && *name ? std::string(" ") + name : ""));
}

}  // namespace

void WatchEndRequests(EndRequest on_end) {
  g_on_end = new EndRequest(std::move(on_end));  // lives until the process ends
  for (int s : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(s, OnSignal, GINT_TO_POINTER(s));
  NoteEndSignals();  // so that a wait the loop cannot end sees them too
  XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace platform
