// The settings store: initialisation files in the private-profile format
// ("[Section]" lines and "key=value" lines), read and written with the
// results of GetPrivateProfileStringA and WritePrivateProfileStringA.
//
// Reading: lines end in CRLF, LF or CR; white space around section names,
// keys and values is ignored; one pair of matching quotes around a value is
// dropped; a line starting with ";" is a comment; a line without "=" is not a
// key; names match without regard to case; the first matching section and the
// first matching key win; lines before the first section belong to none.
//
// Writing changes only the line of the key (or adds it after the last key of
// its section, or adds the section at the end) and keeps every other byte.
//
// Plain functions on text and files; any thread, no state. Writers of one
// file (this and other processes of the launcher) take turns, so none loses
// another's update; a reader never sees a half-written file, apart from a file
// that is rewritten in place (see WriteProfileString).
//
// A read looks at each line once, with no copy of it; the file is read in one
// go, so a read costs little more than loading the file.
#pragma once

#include <cstddef>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace local {

// The raw value of `key` in `section` of `text`, quotes already dropped; none
// when the section or the key is missing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// Whether `key` and `value` can be stored without changing the structure of
// the file (no new lines, no section or comment made from a key).
bool IsStorable(std::string_view key, std::string_view value);

// `text` with `key` of `section` set to `value`; none when !IsStorable.
std::optional<std::string> SetProfileValue(std::string_view text, std::string_view section,
                                           std::string_view key, std::string_view value);

// GetPrivateProfileStringA into a buffer of `buffer_size` characters: sets
// *value to the value, or to `def` without its trailing blanks when the file,
// the section or the key is missing; cut at its first zero and to at most
// buffer_size - 1 bytes (never inside a character of the locale's character
// set). The status says why the file could not be read (ENOENT when there is
// none); *value is set all the same.
platform::Status ReadProfileString(const std::string& file, std::string_view section,
                                   std::string_view key, std::string_view def, std::string* value,
                                   size_t buffer_size = 260);

// ReadProfileString over several files in turn: the value comes from the
// first of `files` that has the key, else the default. The status is that of
// the file that gave the value; when none did, the last failure, where a
// missing file counts only when it is the last one.
platform::Status ReadProfileStringFrom(const std::vector<std::string>& files, std::string_view section,
                                       std::string_view key, std::string_view def, std::string* value,
                                       size_t buffer_size = 260);

// WritePrivateProfileStringA. The file is replaced as a whole (a temporary
// file renamed over it, with the old file's permissions), so a crash or a full
// disk leaves the old or the new content; where the folder cannot be written
// but the file can, the file is rewritten in place. A failure (EINVAL for a
// key or value that cannot be stored) when nothing was written.
//
// The read, the change and the write hold an exclusive lock (flock) on a
// lock file of this user's own (".NAME.lock" beside the file when the user
// owns its folder, else in the user's data folder), so this user's writers in
// several processes take turns; a write waits while another one is under
// way, at most 2 s, then goes on unserialised. Where the file system has no
// locks, writes go on without. A file the user may not write is not locked.
// A signal that ends the launcher (platform/os/end_signal.h) ends the wait
// with ECANCELED.
platform::Status WriteProfileString(const std::string& file, std::string_view section,
                                    std::string_view key, std::string_view value);

// Several keys of `section` in one such write, in order (a later one of the
// same key wins): one lock, one read and one replacement of the file for all
// of them. EINVAL, nothing written, when one cannot be stored.
using ProfileEntries = std::vector<std::pair<std::string, std::string>>;
platform::Status WriteProfileStrings(const std::string& file, std::string_view section,
                                     const ProfileEntries& entries);

// Where WriteProfileString says, once per process, that writes go on
// without the lock (past the wait, or on a file system without locks).
void SetLockNotice(std::function<void(const std::string&)> notice);

// Whether WriteProfileString may change `file` as far as this user's rights
// go: the file may be written, or, where there is none, its folder.
bool CanWriteProfile(const std::string& file);

}  // namespace local
