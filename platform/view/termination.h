// Ends that come from outside the launcher: the signals that ask a program
// to end (SIGTERM, SIGINT, SIGHUP) and the loss of the X display.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Ends for a lost display: a code of its own, so that a supervisor tells it
// from a SIGHUP (129).
constexpr int kDisplayLostExitCode = 3;

// `exit_code`: what the process ends with, 128 + the signal's number, or
// kDisplayLostExitCode. `reason`:
// empty for a signal; for the display, the line that tells the user.
using EndRequest = std::function<void(int exit_code, const std::string& reason)>;

// From now on such an end calls `on_end` once, on the main thread, and then
// ends the process with `exit_code` (no exit handlers run: the display may
// be gone). A signal is taken on the main context, so also inside a nested
// loop (a box, a wait for the page), never inside a platform call; the
// display's loss is taken inside the X library, so `on_end` must not use
// the display. Call once, after InitGui.
void WatchEndRequests(EndRequest on_end);

}  // namespace platform
