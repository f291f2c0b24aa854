// The per-thread last error (GetLastError / SetLastError): platform calls set
// it from errno (or a resolver error) when they fail; the page reads the main
// thread's value with GetError. Any thread; each thread sees its own.
#pragma once

namespace platform {

int GetLastError();
void SetLastError(int code);
// Sets the last error from errno and returns it.
int SetLastErrorFromErrno();

}  // namespace platform
