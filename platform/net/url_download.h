// Download of a web address into a file (URLDownloadToFileA on libcurl).
// Any thread; the call blocks its thread until the download has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"
#include "platform/net/transfer_options.h"

namespace platform {

// (bytes done, bytes total); total is 0 while the size is unknown.
using DownloadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Downloads `url` (any scheme libcurl speaks; redirects are followed, an
// HTTP status of 400 or above is a failure) into the file `path`.
//
// The data goes to a temporary file beside `path`, which replaces `path`
// only when the whole download succeeded: on failure an existing file keeps
// its content. A replaced file keeps its permission bits. Missing
// directories are not created.
//
// An http(s) download writes to ".NAME.zl-partial" beside `path`. When it
// fails part way and the server offered byte ranges with a strong ETag or a
// Last-Modified, that file stays, with the address and validator in
// ".NAME.zl-partial.meta"; the next download of the same address to the same
// path asks for the rest (Range, If-Range) and continues the file on a 206
// from that byte, or starts over on a 200. Otherwise no temporary file stays
// behind. Progress counts the whole file.
//
// `progress` runs on the calling thread whenever the integer percentage has
// moved, or new data came in and 100 ms have passed since the last call, and
// once more after a successful download with the final counts, unless the
// last call had them already. It is never
// called per received chunk, so a slow callback cannot throttle a fast
// download by more than those few calls.
//
// On failure the status holds the file system's errno, or EIO with libcurl's
// text for a failed transfer (an HTTP status of 400 or above included).
Status UrlDownloadToFile(const std::string& url, const std::string& path,
                         const DownloadProgress& progress, const TransferOptions& options = {});

}  // namespace platform
