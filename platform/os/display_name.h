// The launcher's name as people see it: message box titles, the window's
// title, the user agent of its HTTP requests, log lines. Any thread.
#pragma once

#include <string>

namespace platform {

// The display name the build was branded with; without one, the running
// executable's file name without extension.
std::string DisplayName();

}  // namespace platform
