/*
 * Decides from the raw bytes alone whether a document has to be watched while it is parsed. It
 * jumps from one "<" to the next, hands each "<!" to the conditional-comment test and each
 * "<script" to the attribute scan, and stops at the first hit.
 */
#include "webext/parser_marks.h"

#include <cstring>

namespace webext {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `at` must not be past the end of `text`, or the subtraction wraps; `word` has to be lower case,
// as only the text is folded.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != word[i]) return false;
  return true;
}

// "<!" at `at`: "<!--[if " or "<![if " (whitespace allowed before "[if").
bool IsConditionalComment(std::string_view text, size_t at) {
  size_t i = at + 2;
  if (text.compare(i, 2, "--") == 0) i += 2;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // The space after "[if" is what keeps "<!--[iframe]-->" out.
  return StartsWithNoCase(text, i, "[if") && i + 3 < text.size() && IsSpace(text[i + 3]);
}

// "<script" at `at`: its start tag has a `for` attribute (read as the
// parser reads attributes: names, then plain or quoted values).
bool IsScriptFor(std::string_view text, size_t at) {
  size_t i = at + 7;
  if (i >= text.size() || !(IsSpace(text[i]) || text[i] == '/')) return false;
  while (i < text.size() && text[i] != '>') {
    if (IsSpace(text[i]) || text[i] == '/') {
      ++i;
      continue;
    }
    const size_t name = i;
    while (i < text.size() && !IsSpace(text[i]) && !strchr("=>/", text[i])) ++i;
    if (i - name == 3 && StartsWithNoCase(text, name, "for")) return true;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const size_t close = text.find(text[i], i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (i < text.size() && !IsSpace(text[i]) && text[i] != '>') ++i;
    }
  }
  return false;
}

}  // namespace

bool MayNeedParserWatch(std::string_view markup) {
  // Must come before the scan: strchr in IsScriptFor also matches its terminator, so a NUL inside
  // a script tag would stop the name loop without moving i, and the outer loop would never end.
  if (markup.find('\0') != std::string_view::npos) return true;
  for (size_t at = markup.find('<'); at != std::string_view::npos; at = markup.find('<', at + 1)) {
    if (at + 1 < markup.size() && markup[at + 1] == '!' && IsConditionalComment(markup, at)) return true;
    if (StartsWithNoCase(markup, at, "<script") && IsScriptFor(markup, at)) return true;
  }
  return false;
}

}  // namespace webext
