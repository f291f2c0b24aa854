#include "app/page_grants.h"

#include <cstdlib>

#include <cctype>

namespace {

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool Letters(std::string_view s, size_t min, size_t max, bool digits = false) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c)) && !(digits && std::isdigit(static_cast<unsigned char>(c))))
      return false;
  return true;
}

}  // namespace

PageKeys PageKeys::Parse(std::string_view content) {
  PageKeys keys;
  size_t i = 0;
  while (i < content.size()) {
    size_t end = content.find_first_of(" \t\r\n\f,", i);
    if (end == std::string_view::npos) end = content.size();
    std::string_view word = content.substr(i, end - i);
    if (SameWord(word, "Enter")) keys.enter = true;
    if (SameWord(word, "Escape") || SameWord(word, "Esc")) keys.escape = true;
    i = end + 1;
  }
  return keys;
}

bool OpensInBrowser(std::string_view uri) {
  auto scheme_is = [uri](std::string_view scheme) {
    return uri.size() > scheme.size() && SameWord(uri.substr(0, scheme.size()), scheme);
  };
  return scheme_is("http://") || scheme_is("https://");
}

std::string LanguageTag(std::string_view locale) {
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  std::string_view language = name.substr(0, name.find('_'));
  std::string_view region = name.size() > language.size() ? name.substr(language.size() + 1) : std::string_view();
  if (!Letters(language, 2, 3) || SameWord(language, "C") || (!region.empty() && !Letters(region, 2, 3, true)))
    return "en-US";
  std::string tag;
  for (char c : language) tag += char(std::tolower(static_cast<unsigned char>(c)));
  if (!region.empty()) {
    tag += '-';
    for (char c : region) tag += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return tag;
}

std::string MessagesLanguageTag() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LanguageTag(value);
  }
  return LanguageTag("C");
}

std::string DevServerOrigin(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || !SameWord(url.substr(0, kScheme.size()), kScheme)) return "";
  std::string_view rest = url.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority, port;
  if (authority.substr(0, 1) == "[") {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return "";
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty()) {
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return "";
    for (char c : port.substr(1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  }
  bool loopback = host == "[::1]";
  if (!loopback && host.substr(0, 4) == "127.") {
    int parts = 0;
    loopback = true;
    size_t i = 0;
    while (i <= host.size() && loopback) {
      size_t end = host.find('.', i);
      if (end == std::string_view::npos) end = host.size();
      std::string_view part = host.substr(i, end - i);
      loopback = !part.empty() && part.size() <= 3;
      for (char c : part) loopback = loopback && std::isdigit(static_cast<unsigned char>(c));
      if (loopback && std::stoi(std::string(part)) > 255) loopback = false;
      ++parts;
      i = end + 1;
    }
    loopback = loopback && parts == 4;
  }
  if (!loopback) return "";
  return "http://" + std::string(authority);
}
