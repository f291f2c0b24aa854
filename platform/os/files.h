// Small file-system helpers that the launcher's parts share, so each rule
// (retrying interrupted writes, which mode a new file gets, how a file is
// swapped for a new one) lives in one place.
//
// Any thread; the functions keep no state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

// The full path of the running executable (/proc/self/exe).
StatusOr<std::string> ExecutablePath();

// The process umask, read without changing it: umask(2) can only set it, and
// setting it back and forth would race with threads that create files.
mode_t CurrentUmask();

// Writes all `size` bytes, retrying short and interrupted writes. A write
// that takes nothing fails with ENOSPC.
Status WriteAll(int fd, const void* data, size_t size);
// The same at `offset`, leaving the file position as it was.
Status WriteAllAt(int fd, const void* data, size_t size, off_t offset);

// Makes `path` and every missing folder above it with `mode` (under the
// umask); "/" separates levels. Levels above the last that cannot be made are
// passed over, so the last one fails with its own reason. Ok when this call
// made the last level: a folder (or anything else) already there is EEXIST.
Status MakeDirectories(const std::string& path, mode_t mode);

// New content for a file, written to a temporary file beside it (in the same
// folder, named after it and starting with ".") and put in its place in one
// rename, so readers see the whole old file or the whole new one. Until
// Commit succeeds the target is untouched; a replacement that is never
// committed removes its temporary file. The temporary file is locked
// (flock) while it lives, which tells it from one a dead process left.
//
// The new file gets the permission bits of the file it replaces (and its
// owner and group where the process may give them), or 0666 under the umask
// when there was none. A link at the target is replaced by the file, not
// followed: callers who mean the link's target resolve it first.
//
// One thread at a time.
class FileReplacement {
 public:
  // Creates the temporary file; check status().
  explicit FileReplacement(const std::string& target);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Continues the named earlier partial content of `target` (made when
  // missing), which is kept on failure once KeepOnFailure or KeepWithRecord
  // was called. Fails with EBUSY while another FileReplacement has that
  // partial file open. Only a regular file of this user with one link is
  // continued: anything else there (a planted link, another's file) is
  // replaced by a fresh file, never written through.
  FileReplacement(const std::string& target, const std::string& partial);

  // The first failure, once anything failed; every later call gives it again.
  const Status& status() const { return status_; }

  // Bytes of earlier content the new content starts with.
  uint64_t resumed() const { return resumed_; }
  // Drops the earlier content (and its record): the new content starts empty.
  Status Restart();
  // Trusts no more than `length` bytes of the earlier content.
  Status TrustUpTo(uint64_t length);
  void KeepOnFailure(bool keep) { keep_ = keep; }
  // From now on the partial content is kept when the replacement fails or
  // the process ends, with `head` and the length that is on the disk
  // written to `record_path` ("<head><length>\n"), the data flushed before
  // the record, the record flushed before it is renamed into place. So a
  // record never claims more than survived a power cut.
  void KeepWithRecord(const std::string& record_path, const std::string& head);
  // The content no longer belongs to any record: not kept, record removed.
  void DropRecord();

  // A descriptor of the new content's file for reading it back (pread),
  // owned by the caller; -1 on failure.
  int DuplicateDescriptor() const;
  // Appends to the new content.
  Status Write(const void* data, size_t size);
  // Puts the new content in place of the target; with `durable`, flushes it
  // to the disk first, so that a crash right after cannot leave an empty
  // file. Only once.
  Status Commit(bool durable);

 private:
  const Status& Fail(Status status);

  std::string target_;
  std::string temp_;
  std::string record_path_;
  int fd_ = -1;
  Status status_;
  bool committed_ = false;
  bool keep_ = false;
  uint64_t resumed_ = 0;
};

// For an ending process: removes the temporary file of every replacement
// still open, in any thread (a partial download kept with a record stays,
// its record brought up to date, as does one whose earlier ".meta" record
// still lets the next download continue it), and makes every later one
// fail (ECANCELED), so that nothing is committed or left behind from here
// on. Any thread. An exit() does it too.
void RemoveTemporaryFiles();

// Writes `text` to `path` in one rename, flushed to the disk first (the
// folder too), never through a link at `path`. Any thread.
Status WriteFileDurably(const std::string& path, const std::string& text);

// Removes what replacements of `target` left beside it in processes that
// ended before they could: its temporary files (of this user) that no one
// holds locked. Those of live replacements, in this process or another,
// stay; one caught in the instant between its close and its rename fails
// its commit, leaving the target as it was.
void RemoveStaleReplacements(const std::string& target);

}  // namespace platform
