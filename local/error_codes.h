// The numbers GetError gives the page: the original platform's error codes
// for the failures a page can meet, so that a page comparing GetError() with
// 10061 (connection refused) keeps working. Any thread; plain data.
//
// A code without an equivalent there is given as kUnmappedErrnoBase + the
// Linux errno value, or kUnmappedResolverBase + the resolver's (positive)
// error number; 0 stays 0.
#pragma once

#include <cstdint>

namespace local {

constexpr int32_t kUnmappedErrnoBase = 20000;
constexpr int32_t kUnmappedResolverBase = 21000;

// `code`: an errno value, or the resolver's negative EAI_* code, as
// platform::Status carries them.
int32_t PageErrorCode(int code);

}  // namespace local
