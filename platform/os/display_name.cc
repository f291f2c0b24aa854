#include "platform/os/display_name.h"

#include "platform/os/files.h"
#include "zl_brand.h"

namespace platform {

const std::string& ExecutableName() {
  static const std::string name = [] {
    std::string path = ExecutablePath().value_or(ZL_BRAND_EXECUTABLE_NAME);
    return path.substr(path.rfind('/') + 1);
  }();
  return name;
}

std::string DisplayName() {
  if (*ZL_BRAND_DISPLAY_NAME) return ZL_BRAND_DISPLAY_NAME;
  std::string name = ExecutableName();
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

}  // namespace platform
