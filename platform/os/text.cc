#include "platform/os/text.h"

#include <glib.h>
#include <langinfo.h>

#include <clocale>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

bool IsUtf8(const char* charset) {
  return g_ascii_strcasecmp(charset, "UTF-8") == 0 || g_ascii_strcasecmp(charset, "UTF8") == 0;
}

std::string Valid(std::string_view s) {
  if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return std::string(s);
  g_autofree char* v = g_utf8_make_valid(s.data(), gssize(s.size()));
  return v;
}

}  // namespace

const char* LocaleCharset() {
  // A bare C or POSIX locale names no character set a user chose: text is
  // UTF-8 there, as in other modern runtimes, not ASCII that loses it.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  if (name && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)) return "UTF-8";
  const char* cs = nl_langinfo(CODESET);
  return (cs && *cs) ? cs : "ANSI_X3.4-1968";
}

std::string Utf8ToCharset(std::string_view utf8, const char* charset) {
  std::string valid = Valid(utf8);
  if (IsUtf8(charset)) return valid;
  gsize written = 0;
  g_autofree char* out = g_convert_with_fallback(valid.data(), gssize(valid.size()), charset, "UTF-8",
                                                 "?", nullptr, &written, nullptr);
  if (!out) {
    // The charset is unknown to iconv: keep what ASCII can say.
    std::string ascii;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p))
      ascii.push_back((unsigned char)*p < 0x80 ? *p : '?');
    return ascii;
  }
  return std::string(out, written);
}

bool LocaleIsUtf8() { return IsUtf8(LocaleCharset()); }

size_t AsciiPrefix(const char* text, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // The sign bit marks bytes from 0x80; NUL compares equal to zero.
    const int stop = _mm_movemask_epi8(a) | _mm_movemask_epi8(_mm_cmpeq_epi8(a, zero));
    if (stop) return i + size_t(__builtin_ctz(unsigned(stop)));
  }
#endif
  while (i < n && text[i] != 0 && (unsigned char)text[i] < 0x80) ++i;
  return i;
}

std::string ThroughLocale(std::string_view utf8) {
  const char* charset = LocaleCharset();
  if (IsUtf8(charset)) return Valid(utf8);
  return CharsetToUtf8(Utf8ToCharset(utf8, charset), charset);
}

std::string_view ThroughLocale(std::string_view utf8, std::string* storage) {
  // Every locale's set holds ASCII as ASCII; NUL takes the long way, as
  // validation refuses it.
  const size_t ascii = AsciiPrefix(utf8.data(), utf8.size());
  if (ascii == utf8.size()) return utf8;
  if (IsUtf8(LocaleCharset()) && g_utf8_validate(utf8.data() + ascii, gssize(utf8.size() - ascii), nullptr))
    return utf8;
  *storage = ThroughLocale(utf8);
  return *storage;
}

std::string CharsetToUtf8(std::string_view text, const char* charset) {
  if (IsUtf8(charset)) return Valid(text);
  gsize written = 0;
  g_autofree char* out =
      g_convert(text.data(), gssize(text.size()), "UTF-8", charset, nullptr, &written, nullptr);
  if (!out) return Valid(text);
  return std::string(out, written);
}

}  // namespace platform
