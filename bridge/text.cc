/*
 * Hands text to the platform's locale conversion, taking null as empty.
 */
#include "bridge/text.h"

#include "platform/text.h"

namespace bridge {

std::string Utf8ToAnsi(const char* utf8) { return platform::Utf8ToLocale(utf8 ? utf8 : ""); }

}  // namespace bridge
