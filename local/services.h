// Process and system services of the page: starting programs and documents,
// opening addresses, starting an elevated copy of the launcher, the local
// address. Main thread; nothing is kept between calls. Each gives the status
// of what it asked of the system; the page hears of a failure only through
// its GetError.
#pragma once

#include <string>

#include "platform/status.h"

namespace local {

// Names the program that runs Windows programs (".exe" files that are not
// executable themselves); its value is split into words. Without it, `wine`
// on $PATH runs them, else their default handler opens them.
constexpr char kExeRunnerVariable[] = "ZUMRA_EXE_RUNNER";
// Names the elevation helper (split into words); `pkexec` without it.
constexpr char kElevationHelperVariable[] = "ZUMRA_ELEVATION_HELPER";

// Starts `file` in the current directory without waiting: an executable file
// directly, with `parameters` split as the original platform's programs
// received them (platform::SplitWindowsArguments; never through a shell,
// nothing expanded); a Windows program through its runner; anything
// else with its default handler. A name without "/" is looked for in the
// current directory, then on $PATH. ENOENT when there is no such file.
platform::Status StartApp(const std::string& file, const std::string& parameters);

// Opens an address, or a file, with its default handler.
platform::Status OpenUrl(const std::string& address);

// Starts `executable` again, without arguments, through the elevation helper,
// with the display variables passed on. Returns once the user has answered
// (the main context runs meanwhile; the caller holds its own sources): ok
// when the elevated copy was started, ECANCELED when the user refused or the
// helper failed, another failure when the helper could not start.
platform::Status RequestAdministrator(const std::string& executable);

// Sets *address to the local IPv4 address in dotted decimal: always some
// address, "127.0.0.1" when the system names none (the status says why).
platform::Status GetLocalIP(std::string* address);

}  // namespace local
