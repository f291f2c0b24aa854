// Process and system services of the page: starting programs and documents,
// opening addresses, starting an elevated copy of the launcher, the local
// address. Main thread; nothing is kept between calls. Failures set the last
// error (platform/last_error.h) and are not reported otherwise.
#pragma once

#include <string>

namespace local {

// Names the program that runs Windows programs (".exe" files that are not
// executable themselves); its value is split into words. Without it, `wine`
// on $PATH runs them, else their default handler opens them.
constexpr char kExeRunnerVariable[] = "ZUMRA_EXE_RUNNER";
// Names the elevation helper (split into words); `pkexec` without it.
constexpr char kElevationHelperVariable[] = "ZUMRA_ELEVATION_HELPER";

// Starts `file` in the current directory without waiting: an executable file
// directly, with `parameters` split into words as a POSIX shell splits them
// (never through a shell); a Windows program through its runner; anything
// else with its default handler. A name without "/" is looked for in the
// current directory, then on $PATH. Always true: the page learns nothing.
bool StartApp(const std::string& file, const std::string& parameters);

// Opens an address, or a file, with its default handler.
void OpenUrl(const std::string& address);

// Starts `executable` again, without arguments, through the elevation helper,
// with the display variables passed on. Returns once the user has answered
// (the main context runs meanwhile; the caller holds its own sources):
// true when the elevated copy was started, false when the user refused or
// the helper failed.
bool RequestAdministrator(const std::string& executable);

// The running executable (/proc/self/exe).
std::string OwnExecutable();

// The local IPv4 address in dotted decimal; always some address.
std::string GetLocalIP();

}  // namespace local
