// Callback text for the page: UTF-8 in, the locale's character set ("ANSI")
// out; what that set cannot hold becomes "?". Any thread.
#pragma once

#include <string>

namespace bridge {

std::string Utf8ToAnsi(const char* utf8);

}  // namespace bridge
