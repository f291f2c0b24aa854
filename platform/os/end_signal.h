// Whether a signal that ends the launcher (SIGTERM, SIGINT, SIGHUP) has come,
// for the few waits on the main thread that the main loop cannot end while
// they last (a settings write waiting for another writer's lock).
// Any thread; async-signal-safe.
#pragma once

namespace platform {

// Puts a handler before the one installed for each of the ending signals
// (GLib's, which tells the main loop): it notes the signal, then runs the
// one before it. Call after that one is installed; once.
void NoteEndSignals();

// True once one of them came.
bool EndSignalArrived();

}  // namespace platform
