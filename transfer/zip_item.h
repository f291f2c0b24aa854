// One item of a zip archive as the extractor sees it, and the pure rules that
// turn an archive's raw fields into it (attributes, times). Any thread.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

// File attribute bits of a ZipItem.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// Longest item name, in bytes, that an archive may hold for an item.
constexpr size_t kMaxItemName = 259;

// A file time: 100-nanosecond intervals since 1 January 1601, UTC.
using FileTime = int64_t;

struct ZipItem {
  // The item's number from 0; for the query with index -1, the item count.
  int32_t index = 0;
  // After ZipReader::SanitizeItemName, with the archive's own separators.
  std::string name;
  uint32_t attributes = 0;
  FileTime access_time = 0;
  FileTime creation_time = 0;
  FileTime modification_time = 0;
  int64_t compressed_size = 0;
  int64_t uncompressed_size = 0;
  // Permission bits (0777 at most) recorded by a Unix archiver for a regular
  // file; 0 when the archive records none, and for links and directories.
  uint32_t unix_mode = 0;
};

// Host systems of the version-made-by field whose attributes are MS-DOS bits.
constexpr int kHostMsDos = 0, kHostUnix = 3, kHostMacintosh = 7, kHostNtfs = 11, kHostVfat = 14;

// The attribute bits of an item made on `host` with external attributes `a`.
uint32_t ItemAttributes(int host, uint32_t a);
// The permission bits to keep from a Unix item's external attributes: the
// 0777 bits of a regular file, 0 for anything else or when none are recorded.
uint32_t UnixPermissions(int host, uint32_t a);

// A DOS date (upper 16 bits) and time (lower 16 bits), taken as local time.
// A date or time that is no calendar time gives 1 January 1980 00:00:00 local
// time, the first moment DOS times can name.
FileTime DosDateTimeToFileTime(uint32_t dos_date_time);
FileTime UnixSecondsToFileTime(int64_t seconds);
timespec FileTimeToTimespec(FileTime t);

// Replaces the item's times with those of the first extended-timestamp ("UT")
// block of a local extra field. Blocks and times that do not lie wholly
// within the field are ignored.
void ApplyExtendedTimestamp(const uint8_t* extra, size_t length, ZipItem* item);
