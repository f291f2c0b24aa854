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
#include "zip/unzip_file.h"
#include "transfer/zip_folders.h"
#include "transfer/zip_item.h"

enum class ZipResult {
  kOk,
  kArgs,      // bad index, no archive open, or a name or path that cannot be used
  kNoFile,    // the archive could not be opened or its central directory read
  kCorrupt,   // an item's information or local header is unreadable or inconsistent, or its
              // data overlaps another item's
  kCreate,    // the item's file could not be created
  kWrite,     // a chunk of data could not be written, or would not fit
  kPassword,  // the item is encrypted
  kData,      // the item's data is corrupt, shorter or longer than declared, fails its
              // checksum or uses another method
};

const char* ZipResultName(ZipResult r);

// What a reader operation gave: ok, or the kind of failure and the status
// behind it (the errno of the system call that failed, or a code of the
// reader's own: EINVAL for a bad argument, EBADMSG for damage, ENOTSUP for an
// encrypted item, another compression method or a special file, ENOSPC for
// an item the disk has no room for, ETXTBSY for the archive itself).
struct ZipStatus {
  ZipResult result = ZipResult::kOk;
  platform::Status status;
  bool ok() const { return result == ZipResult::kOk; }
};

// Item data passes through one buffer of this size per reader.
constexpr unsigned kZipBufferSize = 16384;
// Items up to this size are read whole, and checked, before their file is
// made; larger ones pass through the buffer above.
constexpr uint64_t kZipWholeItemSize = 1 << 20;

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive read-only and finds its central directory.
  ZipStatus Open(const std::string& zip_path);
  // Base directory of later UnzipItem calls; "/" is appended when missing.
  ZipStatus SetBaseDirectory(const std::string& directory);
  // The number of items in the archive.
  ZipStatus ItemCount(int* count);
  // Describes item `index` (0 .. count-1). An item whose local header
  // disagrees with the directory, or whose data overlaps that of an item
  // described before, is kCorrupt.
  ZipStatus GetItem(int index, ZipItem* item);
  // Extracts item `index` to `name` (relative to the base directory; "/" and
  // "\" both separate). A directory item only creates directories; a file
  // item is written with its data, permissions and times.
  //
  // A name ending in "/" (or "\" from a DOS-like host) is a folder whatever
  // its attributes say.
  //
  // The way down from the base directory is walked level by level and never
  // through a link, and no link, folder, device or FIFO already at the name
  // is written through: a link there fails with ELOOP. A file item is
  // written to a new file beside its name (without a name, or a hidden
  // temporary) that takes the name once its size and checksum are right,
  // so a file there keeps its content (and its other hard links theirs)
  // when the item fails; a read-only file there, or the archive itself, is
  // kept and the item fails. Sockets and devices in the archive fail.
  // An item of at most kZipWholeItemSize bytes is read and checked whole
  // before anything is made; when nothing is at its name, its file is made
  // there and written at once (only a kill of the process in that write
  // can leave it short).
  //
  // Before a file item is made, the free space of its folder must hold it
  // (kWrite, ENOSPC); the file system is asked again for each item that
  // comes within 64 MiB of what it had free, less the items since. A
  // failed item leaves nothing behind.
  ZipStatus UnzipItem(int index, const std::string& name);
  // Closes the item in progress and the archive.
  ZipStatus Close();

  // Drops drive prefixes, leading separators, leading "../" and everything up
  // to a "/../"-like step, until none is left.
  static std::string SanitizeItemName(std::string name);
  // Creates `base` (one level) when missing, then every level of `dir`
  // below it, never through a link. Failures are not reported: a missing
  // directory makes the file creation that follows fail.
  static void MakeItemDirectories(const std::string& base, const std::string& dir);

 private:
  ZipStatus Describe(int index);
  ZipStatus WriteFile(int folder, const std::string& leaf, const std::string& name);
  // WriteFile for an item of at most kZipWholeItemSize bytes, read whole
  // into whole_ first.
  ZipStatus WriteWholeFile(int folder, const std::string& leaf, const std::string& name);
  // Writes the item's data to `fd`: from whole_ when `whole`, else from the
  // archive.
  ZipStatus WriteData(int fd, bool whole, const std::string& name);
  // Writes the item beside its name and gives it the name once whole;
  // `taken`: something is known to be at the name.
  ZipStatus WriteBeside(int folder, const std::string& leaf, const std::string& name, bool whole, bool taken);
  // Whether the file system of `folder` (named `dir` below the base) has
  // room for `size` bytes.
  bool HasRoom(int folder, const std::string& dir, uint64_t size);
  // Ok when nothing is at `leaf` or a file there may be replaced.
  ZipStatus Replaceable(int folder, const char* leaf, const std::string& name);

  std::unique_ptr<zip::UnzipFile> archive_;
  std::string base_;
  ZipFolders folders_;                    // below base_, open from the first item on
  int described_ = -1;                    // the item `item_` describes; -1: none
  ZipItem item_;
  zip::UnzipFile::EntryInfo entry_;  // its record
  std::vector<uint8_t> extra_;            // its local extra field
  std::unique_ptr<char[]> buffer_;        // kZipBufferSize bytes from the first file item on
  std::vector<char> whole_;               // the item read whole; grows to the largest one
  size_t whole_size_ = 0;                 // its bytes in whole_
  DosTimeConverter times_;
  // The free blocks last seen in a folder, less those of the items since.
  struct Room {
    bool known = false;
    std::string dir;
    int folder = -1;
    uint64_t blocks = 0, block = 1;
  } room_;
};
