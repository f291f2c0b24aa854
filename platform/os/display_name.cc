#include "platform/os/display_name.h"

#include "platform/os/files.h"
#include "zl_brand.h"

namespace platform {

std::string DisplayName() {
  if (*ZL_BRAND_DISPLAY_NAME) return ZL_BRAND_DISPLAY_NAME;
  std::string name = ExecutablePath().value_or(ZL_BRAND_EXECUTABLE_NAME);
  name = name.substr(name.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

}  // namespace platform
