#include "transfer/zip_item.h"

#include <time.h>

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The 0777 bits of a Unix regular file's mode; 0 for anything else or when
// none are recorded.
uint32_t UnixPermissions(uint32_t a) {
  uint32_t mode = a >> 16;
  constexpr uint32_t kTypeMask = 0170000, kRegular = 0100000, kFifo = 0010000;
  // Some archivers record no file type; their bits still describe a file.
  // Info-ZIP zip reading a pipe records the pipe's mode for its data.
  uint32_t type = mode & kTypeMask;
  if (type != kRegular && type != 0 && type != kFifo) return 0;
  return mode & 0777;
}

bool IsValidDos(uint32_t dos_date_time) {
  uint32_t date = dos_date_time >> 16, time = dos_date_time & 0xffff;
  int year = 1980 + int(date >> 9), month = int(date >> 5 & 0x0f), day = int(date & 0x1f);
  int hour = int(time >> 11), minute = int(time >> 5 & 0x3f), second = int(time & 0x1f) * 2;
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour < 24 && minute < 60 &&
         second < 60;
}

}  // namespace

void ApplyExternalAttributes(int host, uint32_t a, ZipItem* item) {
  bool dos = host == kHostMsDos || host == kHostMacintosh || host == kHostNtfs || host == kHostVfat;
  bool read_only;
  item->is_special = false;
  if (dos) {
    item->is_directory = (a & 0x10) != 0;
    read_only = (a & 0x01) != 0;
  } else {
    // The types of block devices and sockets share the directory bit. A FIFO
    // is what Info-ZIP zip records for data it read from a pipe: its data
    // makes a plain file, as unzip makes it.
    constexpr uint32_t kCharacter = 0020000, kBlock = 0060000, kSocket = 0140000;
    uint32_t type = a >> 16 & 0170000;
    item->is_special = type == kCharacter || type == kBlock || type == kSocket;
    item->is_directory = !item->is_special && (a & 0x40000000) != 0;
    read_only = (a & 0x00800000) == 0;  // the owner may not write
  }
  uint32_t recorded = host == kHostUnix ? UnixPermissions(a) : 0;
  item->permissions = recorded ? recorded : read_only ? 0444 : 0666;
}

ItemTime DosDateTimeToTime(uint32_t dos_date_time) {
  uint32_t date = dos_date_time >> 16, time = dos_date_time & 0xffff;
  int year = 1980 + int(date >> 9), month = int(date >> 5 & 0x0f), day = int(date & 0x1f);
  int hour = int(time >> 11), minute = int(time >> 5 & 0x3f), second = int(time & 0x1f) * 2;
  struct tm tm {};
  if (IsValidDos(dos_date_time)) {
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
  } else {
    tm.tm_year = 80;
    tm.tm_mday = 1;
  }
  tm.tm_isdst = -1;  // whatever daylight saving time the zone had then
  return ItemTime(std::chrono::seconds(mktime(&tm)));
}

ItemTime DosTimeConverter::Convert(uint32_t dos_date_time) {
  if (!IsValidDos(dos_date_time)) return DosDateTimeToTime(dos_date_time);
  // Zones change their offset at whole minutes, so within one the seconds add up.
  uint32_t minute = dos_date_time & ~uint32_t(0x1f);
  if (!have_ || minute != minute_) {
    start_ = DosDateTimeToTime(minute);
    minute_ = minute;
    have_ = true;
  }
  return start_ + std::chrono::seconds(2 * (dos_date_time & 0x1f));
}

void ApplyExtendedTimestamp(const uint8_t* extra, size_t length, ZipItem* item) {
  size_t offset = 0;
  while (offset + 4 < length) {
    uint16_t id = Le16(extra + offset), size = Le16(extra + offset + 2);
    if (id != 0x5455) {  // "UT"
      offset += 4 + size_t(size);
      continue;
    }
    // The block ends where it says or where the field does, whichever is first.
    const uint8_t* data = extra + offset + 4;
    size_t avail = length - offset - 4;
    if (size < avail) avail = size;
    if (avail < 1) return;
    uint8_t flags = data[0];
    size_t pos = 1;
    ItemTime* targets[] = {&item->modification_time, &item->access_time, &item->creation_time};
    for (int bit = 0; bit < 3; ++bit) {
      if (!(flags & (1 << bit))) continue;
      if (pos + 4 > avail) return;
      *targets[bit] = ItemTime(std::chrono::seconds(Le32(data + pos)));
      pos += 4;
    }
    return;
  }
}
