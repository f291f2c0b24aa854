// Switches from the environment for page authors and operators. Any thread.
#pragma once

namespace platform {

// On when the variable is set to anything but "", "0", "no", "false" or
// "off" (any letter case): ZUMRA_TRACE=1 is on, ZUMRA_TRACE=0 is off.
bool SwitchOn(const char* variable);

}  // namespace platform
