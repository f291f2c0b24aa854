// One item of a zip archive as the extractor sees it, and the pure rules that
// turn an archive's raw fields (DOS or Unix attributes, DOS date and time,
// extended timestamps) into its plain values. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Longest item name, in bytes, that an archive may hold for an item.
constexpr size_t kMaxItemName = 259;

// A moment in whole seconds, UTC: as fine as zip archives record times.
using ItemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

struct ZipItem {
  // The item's number in the archive, from 0.
  int32_t index = 0;
  // After ZipReader::SanitizeItemName, with the archive's own separators.
  std::string name;
  bool is_directory = false;
  // Permission bits (0777 at most) that the item's file is made with, before
  // the umask: those a Unix archiver recorded for a regular file, else 0444
  // for an item marked read-only and 0666 for any other.
  uint32_t permissions = 0666;
  bool read_only() const { return (permissions & 0200) == 0; }
  // A socket or device as a Unix archiver recorded it: nothing that
  // extraction may make. A FIFO's data makes a plain file.
  bool is_special = false;
  ItemTime access_time{};
  ItemTime creation_time{};
  ItemTime modification_time{};
  int64_t compressed_size = 0;
  int64_t uncompressed_size = 0;
};

// Host systems of the version-made-by field whose attributes are MS-DOS bits.
constexpr int kHostMsDos = 0, kHostUnix = 3, kHostMacintosh = 7, kHostNtfs = 11, kHostVfat = 14;

// Sets the item's directory flag and permissions from the external
// attributes `a` of an item made on `host`: MS-DOS bits (read-only 0x01,
// directory 0x10) for the DOS-like hosts; for all others a Unix mode in the
// upper 16 bits (directory 0x40000000, owner write 0x00800000), whose 0777
// bits are kept for a regular file or a FIFO (zip reading a pipe), and whose
// file type marks sockets and devices special (never directories). Hidden, system and archive
// bits mean nothing here.
void ApplyExternalAttributes(int host, uint32_t a, ZipItem* item);

// A DOS date (upper 16 bits) and time (lower 16 bits), taken as local time.
// A date or time that is no calendar time gives 1 January 1980 00:00:00 local
// time, the first moment DOS times can name.
ItemTime DosDateTimeToTime(uint32_t dos_date_time);

// DosDateTimeToTime, keeping the time of the last minute it converted: the
// items of an archive share few minutes, and looking the zone up again costs
// as much as the rest of an item's description. Use one per extraction, so
// that a change of zone between two is seen. One thread at a time.
class DosTimeConverter {
 public:
  ItemTime Convert(uint32_t dos_date_time);

 private:
  bool have_ = false;
  uint32_t minute_ = 0;  // the value converted last, without its seconds
  ItemTime start_{};     // the time that minute began
};

// Replaces the item's times with those of the first extended-timestamp ("UT")
// block of a local extra field. Blocks and times that do not lie wholly
// within the field are ignored.
void ApplyExtendedTimestamp(const uint8_t* extra, size_t length, ZipItem* item);
