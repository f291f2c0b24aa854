// Text between UTF-8 and the locale's character set (the "ANSI code page").
// Any thread. Characters the target cannot hold become "?".
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Utf8ToCharset(std::string_view utf8, const char* charset);
std::string CharsetToUtf8(std::string_view text, const char* charset);
// The locale's character set (nl_langinfo(CODESET)); UTF-8 where the locale
// is C or POSIX.
const char* LocaleCharset();
inline std::string Utf8ToLocale(std::string_view s) { return Utf8ToCharset(s, LocaleCharset()); }
inline std::string LocaleToUtf8(std::string_view s) { return CharsetToUtf8(s, LocaleCharset()); }
// UTF-8 as it comes out of the locale's set and back: what the set cannot
// hold becomes "?". The page's texts pass through this where the original
// handed them to the system's narrow character set.
std::string ThroughLocale(std::string_view utf8);
// The same without a copy where the text comes out as it went in (valid
// UTF-8 under a UTF-8 locale, ASCII under any): the result then views
// `utf8`; otherwise it views *storage, which holds the converted text.
std::string_view ThroughLocale(std::string_view utf8, std::string* storage);
bool LocaleIsUtf8();
// How many bytes `text` starts with that are ASCII other than NUL: text
// every locale's set holds as it is, checked many bytes at a time.
size_t AsciiPrefix(const char* text, size_t n);

}  // namespace platform
