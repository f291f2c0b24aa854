// The launcher's name as people see it: message box titles, the window's
// title, the user agent of its HTTP requests, log lines. Any thread.
#pragma once

#include <string>

namespace platform {

// The display name the build was branded with; without one, the running
// executable's file name without extension.
std::string DisplayName();
// The running executable's file name (a bin/ link resolved): what the
// launcher's stderr lines begin with. Read once.
const std::string& ExecutableName();

}  // namespace platform
