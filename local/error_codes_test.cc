/*
 * Runs a table of errno values and resolver codes through PageErrorCode and compares each result
 * with the expected number, including both fallbacks for codes without an equivalent.
 */
#include "local/error_codes.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

namespace {

TEST(PageErrorCode, TheOriginalNumbersForWhatAPageMeets) {
  const struct {
    const char* what;
    // Positive for an errno value, negative for a resolver code; with EAI_SYSTEM at -11 in glibc,
    // the last row expects 21000 + 11 = 21011.
    int code;
    int32_t page;
  } cases[] = {
      {"ok", 0, 0},
      {"refused", ECONNREFUSED, 10061},
      {"timed out", ETIMEDOUT, 10060},
      {"network unreachable", ENETUNREACH, 10051},
      {"host unreachable", EHOSTUNREACH, 10065},
      {"reset", ECONNRESET, 10054},
      {"pending connect", EINPROGRESS, 10035},
      {"host not found", EAI_NONAME, 11001},
      {"try again", EAI_AGAIN, 11002},
      {"file not found", ENOENT, 2},
      {"path not found", ENOTDIR, 3},
      {"access denied", EACCES, 5},
      {"read-only", EROFS, 19},
      {"already exists", EEXIST, 183},
      {"disk full", ENOSPC, 112},
      {"invalid parameter", EINVAL, 87},
      {"cancelled", ECANCELED, 1223},
      {"no equivalent", EDOM, 20000 + EDOM},
      {"resolver without equivalent", EAI_SYSTEM, 21000 - EAI_SYSTEM},
  };
  for (const auto& c : cases) EXPECT_EQ(local::PageErrorCode(c.code), c.page) << c.what;
}

}  // namespace
