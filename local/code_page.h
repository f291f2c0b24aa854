// The operator's legacy code page (GBK, CP1251, SHIFT_JIS, ...): the bytes
// the launcher exchanges with the login server and web services and keeps in
// the settings files, as the Windows launcher did in the system's ANSI code
// page. Without one those bytes are UTF-8, as the page's strings are once
// they have passed through the locale's set. A value; any thread.
#pragma once

#include <string>
#include <string_view>

namespace local {

class CodePage {
 public:
  // None: UTF-8 bytes.
  CodePage() = default;
  // A name iconv knows; `*known` (may be null) false, and none, when it does
  // not know it.
  explicit CodePage(std::string name, bool* known = nullptr);
  // ZUMRA_CODE_PAGE when set, else the brand's ZL_CODE_PAGE; an unknown name
  // gives none and sets *problem to a one-line reason.
  static CodePage FromSettings(std::string* problem);

  // Empty for none.
  const std::string& name() const { return name_; }

  // The page's UTF-8 text in the code page; what it cannot hold becomes "?".
  std::string Encode(std::string_view utf8) const;
  // Bytes in the code page as UTF-8. Bytes that are not valid there each
  // become U+FFFD, and *replaced (may be null) is then set true.
  std::string Decode(std::string_view bytes, bool* replaced = nullptr) const;
  // The same, appended to *out.
  void DecodeTo(std::string_view bytes, std::string* out, bool* replaced = nullptr) const;

 private:
  std::string name_;
};

}  // namespace local
