#include "local/code_page.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/text.h"
#include "zl_brand.h"

namespace local {
namespace {

bool IsUtf8(const std::string& name) {
  return g_ascii_strcasecmp(name.c_str(), "UTF-8") == 0 || g_ascii_strcasecmp(name.c_str(), "UTF8") == 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void DecodeUtf8(std::string_view bytes, std::string* out, bool* replaced) {
  out->reserve(out->size() + bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // ASCII, most texts' all, is checked many bytes at a time.
    const char* from = p;
    p += platform::AsciiPrefix(p, size_t(end - p));
    const char* bad = nullptr;
    if (p == end || g_utf8_validate(p, end - p, &bad)) {
      out->append(from, end);
      break;
    }
    out->append(from, bad);
    if (*bad == '\0') {  // valid, only not for GLib
      out->push_back('\0');
      p = bad + 1;
      continue;
    }
    *out += kReplacement;
    if (replaced) *replaced = true;
    p = bad + 1;
  }
}

}  // namespace

CodePage::CodePage(std::string name, bool* known) {
  if (known) *known = true;
  if (name.empty() || IsUtf8(name)) return;
  GIConv probe = g_iconv_open("UTF-8", name.c_str());
  if (probe == reinterpret_cast<GIConv>(-1)) {
    if (known) *known = false;
    return;
  }
  g_iconv_close(probe);
  name_ = std::move(name);
}

CodePage CodePage::FromSettings(std::string* problem) {
  const char* env = std::getenv("ZUMRA_CODE_PAGE");
  std::string name = env && *env ? env : ZL_BRAND_CODE_PAGE;
  bool known = true;
  CodePage page(name, &known);
  if (!known && problem)
    *problem = "the code page " + name + " is not one this system converts: texts stay UTF-8";
  return page;
}

std::string CodePage::Encode(std::string_view utf8) const {
  if (name_.empty()) return std::string(utf8);
  return platform::Utf8ToCharset(utf8, name_.c_str());
}

std::string CodePage::Decode(std::string_view bytes, bool* replaced) const {
  std::string out;
  DecodeTo(bytes, &out, replaced);
  return out;
}

void CodePage::DecodeTo(std::string_view bytes, std::string* to, bool* replaced) const {
  if (name_.empty()) return DecodeUtf8(bytes, to, replaced);
  GIConv cd = g_iconv_open("UTF-8", name_.c_str());
  if (cd == reinterpret_cast<GIConv>(-1)) return DecodeUtf8(bytes, to, replaced);
  std::string& out = *to;
  char buffer[4096];
  gchar* in = const_cast<gchar*>(bytes.data());
  gsize in_left = bytes.size();
  while (in_left > 0) {
    gchar* o = buffer;
    gsize o_left = sizeof buffer;
    const gsize r = g_iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buffer, o - buffer);
    if (r != gsize(-1)) continue;
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one byte of it becomes U+FFFD.
    out += kReplacement;
    if (replaced) *replaced = true;
    ++in;
    --in_left;
    g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  g_iconv_close(cd);
}

}  // namespace local
