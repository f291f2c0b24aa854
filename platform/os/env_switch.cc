#include "platform/os/env_switch.h"

#include <glib.h>

#include <cstdlib>
#include <initializer_list>

namespace platform {

bool SwitchOn(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return false;
  for (const char* off : {"0", "no", "false", "off"})
    if (g_ascii_strcasecmp(v, off) == 0) return false;
  return true;
}

}  // namespace platform
