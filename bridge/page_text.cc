#include "bridge/page_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bridge {

size_t PageTextBytes(const uint16_t* units, size_t n) {
  size_t bytes = 0, i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (i + 8 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i zero = _mm_setzero_si128();
      const __m128i beyond = _mm_and_si128(a, _mm_set1_epi16(int16_t(0xFF80)));
      if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi16(beyond, zero), _mm_set1_epi16(-1)),
                                         _mm_cmpeq_epi16(a, zero))) == 0) {
        bytes += 8;
        i += 8;
        continue;
      }
    }
#endif
    const uint32_t c = units[i++];
    if (c == 0) break;
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (c < 0xD800 || c > 0xDFFF) {
      bytes += 3;
    } else if (c <= 0xDBFF && i < n && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
      ++i;
      bytes += 4;
    } else {
      bytes += 1;
    }
  }
  return bytes;
}

size_t WritePageAscii(const uint16_t* units, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
    const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), high);
    const __m128i nul = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi16(beyond, zero), _mm_set1_epi16(-1)), nul)))
      break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && units[i] != 0 && units[i] < 0x80; ++i) out[i] = char(units[i]);
  return i;
}

size_t WritePageText(const uint16_t* units, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII without NUL, most texts' all, go many units at a time.
#if defined(__SSE2__)
    if (i + 16 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      const __m128i zero = _mm_setzero_si128();
      const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(int16_t(0xFF80)));
      const __m128i nul = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
      // Zero only if all sixteen units are ASCII and none is NUL; the pack below then narrows them
      // without saturating.
      if (_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi16(beyond, zero), _mm_set1_epi16(-1)), nul)) ==
          0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
        o += 16;
        i += 16;
        continue;
      }
    }
#endif
    if (i + 4 <= n) {
      uint64_t w;
      std::memcpy(&w, units + i, 8);
      const bool ascii = (w & 0xFF80FF80FF80FF80ull) == 0;
      // Subtracting 1 sets a lane's top bit when the lane was 0.
      const bool nul = ((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) != 0;
      if (ascii && !nul) {
        for (int k = 0; k < 4; ++k) o[k] = char(units[i + k]);
        o += 4;
        i += 4;
        continue;
      }
    }
    const uint32_t c = units[i++];
    if (c == 0) break;
    if (c < 0x80) {
      *o++ = char(c);
    } else if (c < 0x800) {
      *o++ = char(0xC0 | (c >> 6));
      *o++ = char(0x80 | (c & 0x3F));
    } else if (c < 0xD800 || c > 0xDFFF) {
      *o++ = char(0xE0 | (c >> 12));
      *o++ = char(0x80 | ((c >> 6) & 0x3F));
      *o++ = char(0x80 | (c & 0x3F));
    } else if (c <= 0xDBFF && i < n && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      const uint32_t p = 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00u);
      *o++ = char(0xF0 | (p >> 18));
      *o++ = char(0x80 | ((p >> 12) & 0x3F));
      *o++ = char(0x80 | ((p >> 6) & 0x3F));
      *o++ = char(0x80 | (p & 0x3F));
    } else {
      *o++ = '?';  // no character set holds half a pair
    }
  }
  return size_t(o - out);
}

}  // namespace bridge
