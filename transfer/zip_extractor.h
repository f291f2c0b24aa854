// Unpacks a whole zip archive into a directory, item by item in the order of
// the archive's central directory, stopping at the first item that fails.
//
// Thread contract: one thread per extractor; the launcher runs it on the main
// thread inside the page's call. Paths are byte strings in the locale's
// character set, as the page hands them over.
#pragma once

#include <string>

#include "platform/status.h"
#include "transfer/zip_item.h"
#include "transfer/zip_reader.h"

class ZipExtractor {
 public:
  ZipExtractor() = default;
  ZipExtractor(const ZipExtractor&) = delete;
  ZipExtractor& operator=(const ZipExtractor&) = delete;

  // Ok when every item was extracted and the archive has been closed again;
  // otherwise the failure that stopped it. Items extracted before a failing
  // one stay on disk.
  platform::Status Extract(const std::string& zip_path, const std::string& dest_dir);

  // What the last reader operation gave, and the item it was about.
  ZipResult last_result() const { return result_; }
  const ZipItem& item() const { return item_; }

  // True when `path` names an existing directory.
  static bool DirectoryExists(const std::string& path);
  // Creates every level of `path` (split at "/"); failures of the levels
  // above the last are ignored. Ok when the last level was created.
  static platform::Status CreateDirectoryPath(const std::string& path);

 private:
  // Keeps the result of a reader operation; false, with *failure set and the
  // reader closed, when it failed.
  bool Step(ZipStatus done, platform::Status* failure);

  ZipReader reader_;
  ZipResult result_ = ZipResult::kOk;
  ZipItem item_;
};

// The body of the page's UnZipFile: extracts the archive at `zip_path` into
// `dest_dir` and deletes the archive when every item was extracted. A failure
// when nothing exists at `zip_path` or the extraction failed; the archive
// stays then.
platform::Status UnZipArchive(const std::string& zip_path, const std::string& dest_dir);
