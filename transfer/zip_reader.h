// Item-level reader of one zip archive: describes item i and extracts it to a
// name below a base directory, creating the directories the name needs.
//
// Thread contract: one thread at a time per reader (the extractor runs it on
// the main thread). Nothing is shared between readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unzip_file.h"
#include "transfer/zip_item.h"

enum class ZipResult {
  kOk,
  kArgs,      // bad index, no archive open, or a name or path that cannot be used
  kNoFile,    // the archive could not be opened or its central directory read
  kCorrupt,   // an item's information or local header is unreadable or inconsistent
  kCreate,    // the item's file could not be created
  kWrite,     // a chunk of data could not be written
  kPassword,  // the item is encrypted
  kData,      // the item's data is corrupt, short, fails its checksum or uses another method
};

const char* ZipResultName(ZipResult r);

// What a reader operation gave: ok, or the kind of failure and the status
// behind it (the errno of the system call that failed, or a code of the
// reader's own: EINVAL for a bad argument, EBADMSG for damage, ENOTSUP for an
// encrypted item or another compression method).
struct ZipStatus {
  ZipResult result = ZipResult::kOk;
  platform::Status status;
  bool ok() const { return result == ZipResult::kOk; }
};

// Item data passes through one buffer of this size per reader.
constexpr unsigned kZipBufferSize = 16384;

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive read-only and reads its central directory.
  ZipStatus Open(const std::string& zip_path);
  // Base directory of later UnzipItem calls; "/" is appended when missing.
  ZipStatus SetBaseDirectory(const std::string& directory);
  // The number of items in the archive.
  ZipStatus ItemCount(int* count);
  // Describes item `index` (0 .. count-1).
  ZipStatus GetItem(int index, ZipItem* item);
  // Extracts item `index` to `name` (relative to the base directory; "/" and
  // "\" both separate). A directory item only creates directories; a file
  // item is written with its data, permissions and times. A file that fails
  // stays on disk as far as it was written.
  ZipStatus UnzipItem(int index, const std::string& name);
  // Closes the item in progress and the archive.
  ZipStatus Close();

  // Drops drive prefixes, leading separators, leading "../" and everything up
  // to a "/../"-like step, until none is left.
  static std::string SanitizeItemName(std::string name);
  // Creates `base` (one level) when missing, then every level of `dir`
  // below it. Failures are not reported: a missing directory makes the file
  // creation that follows fail.
  static void MakeItemDirectories(const std::string& base, const std::string& dir);

 private:
  ZipStatus MoveTo(int index);
  ZipStatus Describe(int index, ZipItem* item);
  ZipStatus WriteFile(const ZipItem& item, const std::string& path);

  std::unique_ptr<platform::UnzipFile> archive_;
  std::string base_;
  int current_ = -1;  // the entry minizip is positioned at; -1: none
  platform::UnzipFile::EntryInfo entry_;  // of the entry last described
  std::vector<uint8_t> extra_;            // its local extra field
  std::unique_ptr<char[]> buffer_;        // kZipBufferSize bytes from the first file item on
  unsigned umask_ = 022;                  // the process umask when the archive was opened
};
