#include "platform/os/end_signal.h"

#include <csignal>

namespace platform {
namespace {

volatile sig_atomic_t g_arrived = 0;
struct sigaction g_before[3];
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

void Note(int signal_number, siginfo_t* info, void* context) {
  g_arrived = 1;
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] != signal_number) continue;
    const struct sigaction& before = g_before[i];
    if (before.sa_flags & SA_SIGINFO) {
      if (before.sa_sigaction) before.sa_sigaction(signal_number, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
      before.sa_handler(signal_number);
    } else if (before.sa_handler == SIG_DFL) {
      signal(signal_number, SIG_DFL);
      raise(signal_number);
    }
  }
}

}  // namespace

void NoteEndSignals() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction mine = {};
    mine.sa_sigaction = Note;
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&mine.sa_mask);
    sigaction(kSignals[i], &mine, &g_before[i]);
  }
}

bool EndSignalArrived() { return g_arrived != 0; }

}  // namespace platform
