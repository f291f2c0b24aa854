// The per-thread last error (GetLastError / SetLastError) that the page reads
// with GetError: the login connection's socket calls set it when they fail,
// and the main window's methods leave there the code of a status that failed.
// Other platform calls return a Status instead (platform/status.h). Any
// thread; each thread sees its own.
#pragma once

#include "platform/status.h"

namespace platform {

int GetLastError();
void SetLastError(int code);
// Sets the last error from errno and returns it.
int SetLastErrorFromErrno();
// Sets the last error to the code of a failed status; an ok one leaves it as
// it is. For the main window's methods, until the method dispatcher keeps the
// status of a failed call for GetError itself.
inline void SetLastErrorFrom(const Status& status) {
  if (!status.ok()) SetLastError(status.code());
}

}  // namespace platform
