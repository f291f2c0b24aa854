/*
 * Keeps one int per thread, starting at 0, which changes only when that thread sets it.
 */
#include "platform/os/last_error.h"

#include <cerrno>

namespace platform {
namespace {
thread_local int t_last_error = 0;
}  // namespace

int GetLastError() { return t_last_error; }
void SetLastError(int code) { t_last_error = code; }
int SetLastErrorFromErrno() { return t_last_error = errno; }

}  // namespace platform
