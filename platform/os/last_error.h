// The per-thread last error (GetLastError / SetLastError) of the socket
// layer, as CAsyncSocket callers knew it: the asynchronous socket's calls set
// it when they fail, and their one user (the login client) reads it right
// after the call and keeps what it needs. What the page's GetError reads is
// kept by the dispatcher, never here. Other platform calls return a Status
// (platform/status.h). Any thread; each thread sees its own.
#pragma once

namespace platform {

int GetLastError();
void SetLastError(int code);
// Sets the last error from errno and returns it.
int SetLastErrorFromErrno();

}  // namespace platform
