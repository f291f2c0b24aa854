// Whether a document's markup can hold what the compatibility layer has to
// see while the parser runs: a conditional comment (<!--[if IE]>, <![if
// !IE]>) or a <script for event> block. A document without either needs no
// watch of its parse beyond its mode; a script's document.write is checked
// in the page. False positives only cost time.
#pragma once

#include <string_view>

namespace webext {

// `markup`: the document's bytes in an ASCII-compatible encoding (UTF-8,
// GBK, Shift_JIS, Windows-125x, ...), whose "<" never ends a character of
// two bytes; bytes that may be UTF-16 or UTF-32 (a NUL among them) count as
// holding both.
bool MayNeedParserWatch(std::string_view markup);

}  // namespace webext
