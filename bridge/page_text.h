// A page's string as the launcher's handlers see it, made from the script's
// UTF-16 in one pass: it ends at its first NUL, a lone half of a surrogate
// pair becomes '?', and the rest is UTF-8. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bridge {

// Most bytes the text of `units` UTF-16 units can take.
constexpr size_t MaxPageTextBytes(size_t units) { return 3 * units; }

// Exactly how many bytes WritePageText writes for `units`: a large text's
// buffer is made at its size, not at three times it.
size_t PageTextBytes(const uint16_t* units, size_t n);

// Writes the text of `units` to `out` (MaxPageTextBytes(n) of room); returns
// how many bytes it wrote.
size_t WritePageText(const uint16_t* units, size_t n, char* out);

// Writes the run of ASCII other than NUL that `units` starts with to `out`
// (n bytes of room), one byte a unit; returns how many units it took. Where
// that is not all of them, the text goes on (or ends, at a NUL) at the unit
// it stopped at: most texts are ASCII and take this one pass alone.
size_t WritePageAscii(const uint16_t* units, size_t n, char* out);

}  // namespace bridge
