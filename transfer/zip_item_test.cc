#include "transfer/zip_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Local time must matter: run under a fixed zone five hours east of UTC
// (a POSIX rule, no time zone database needed).
class ZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "XYZ-5", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

uint32_t Dos(int y, int mo, int d, int h, int mi, int s) {
  uint32_t date = uint32_t((y - 1980) << 9 | mo << 5 | d);
  uint32_t time = uint32_t(h << 11 | mi << 5 | s / 2);
  return date << 16 | time;
}

// Seconds since 1970 UTC, readable in failure messages.
int64_t Unix(ItemTime t) { return t.time_since_epoch().count(); }
ItemTime Utc(int64_t unix_seconds) { return ItemTime(std::chrono::seconds(unix_seconds)); }

TEST(ExternalAttributes, DosHostsTakeTheLowBitsAndOthersTheUnixMode) {
  struct Case {
    int host;
    uint32_t external;
    bool directory, read_only;
  } cases[] = {
      {kHostMsDos, 0x01, false, true},
      {kHostNtfs, 0x10 | 0x20, true, false},
      {kHostVfat, 0x02 | 0x04, false, false},    // hidden and system mean nothing here
      {kHostMacintosh, 0xffffff40, false, false},  // only the known bits
      {kHostMsDos, 0x81ed0000, false, false},      // a Unix mode means nothing to DOS hosts
      {kHostUnix, 0100644u << 16, false, false},
      {kHostUnix, 0100444u << 16, false, true},
      {kHostUnix, 040755u << 16 | 0x10, true, false},
      {kHostUnix, 0, false, true},     // "d/" with attributes 0: a file
      {kHostUnix, 0x10, false, true},  // the DOS bit is not looked at
      {19, 0100755u << 16, false, false},  // any other host reads like Unix
      {19, 0100555u << 16, false, true},
  };
  for (const Case& c : cases) {
    ZipItem item;
    ApplyExternalAttributes(c.host, c.external, &item);
    EXPECT_EQ(item.is_directory, c.directory) << "host " << c.host << " attributes " << std::hex << c.external;
    EXPECT_EQ(item.read_only(), c.read_only) << "host " << c.host << " attributes " << std::hex << c.external;
  }
}

TEST(ExternalAttributes, PermissionsKeepRwxOfUnixFilesOnly) {
  struct Case {
    int host;
    uint32_t external;
    uint32_t permissions;
  } cases[] = {
      {kHostUnix, 0100755u << 16, 0755u},
      {kHostUnix, 0104755u << 16, 0755u},  // never setuid
      {kHostUnix, 0107777u << 16, 0777u},  // nor setgid, sticky
      {kHostUnix, 0000640u << 16, 0640u},  // no type recorded
      {kHostUnix, 0010600u << 16, 0600u},  // a pipe's data, by zip
      {kHostUnix, 0120777u << 16, 0666u},  // a link: a plain file
      {kHostUnix, 0120555u << 16, 0444u},
      {kHostUnix, 0, 0444u},
      {kHostMsDos, 0100755u << 16, 0666u},  // only a Unix archiver's bits count
      {kHostMsDos, 0x01, 0444u},
      {19, 0100755u << 16, 0666u},
  };
  for (const Case& c : cases) {
    ZipItem item;
    ApplyExternalAttributes(c.host, c.external, &item);
    EXPECT_EQ(item.permissions, c.permissions) << "host " << c.host << " attributes " << std::hex << c.external;
  }
}

TEST(ExternalAttributes, SocketsAndDevicesAreSpecialAndNeverFolders) {
  struct Case {
    int host;
    uint32_t external;
    bool special, directory;
  } cases[] = {
      {kHostUnix, 0010600u << 16, false, false},  // FIFO: what zip read from a pipe
      {kHostUnix, 0020644u << 16, true, false},   // character device
      {kHostUnix, 0060644u << 16, true, false},   // block device: its type holds the directory bit
      {kHostUnix, 0140755u << 16, true, false},   // socket: so does this one
      {19, 0020644u << 16, true, false},          // any other host reads like Unix
      {kHostUnix, 0040755u << 16, false, true},
      {kHostUnix, 0100644u << 16, false, false},
      {kHostUnix, 0120777u << 16, false, false},  // a link: a plain file
      {kHostMsDos, 0060644u << 16 | 0x10, false, true},  // DOS hosts have no such types
  };
  for (const Case& c : cases) {
    ZipItem item;
    ApplyExternalAttributes(c.host, c.external, &item);
    EXPECT_EQ(item.is_special, c.special) << "host " << c.host << " attributes " << std::hex << c.external;
    EXPECT_EQ(item.is_directory, c.directory) << "host " << c.host << " attributes " << std::hex << c.external;
  }
}

// The zone of central Europe, with its changes to summer time and back.
class SummerTimeZone : public ZoneFixture {
 protected:
  void SetUp() override {
    ZoneFixture::SetUp();
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

TEST_F(SummerTimeZone, DosTimeConverterGivesWhatTheDirectConversionGives) {
  // Every DOS time of the two days the offset changed in 2021 (one has an
  // hour that does not exist, the other one that comes twice), in order and
  // shuffled, with invalid times between.
  std::vector<uint32_t> values;
  for (int day : {28, 31})
    for (int h = 0; h < 24; ++h)
      for (int m = 0; m < 60; ++m)
        for (int s = 0; s < 60; s += 2) values.push_back(Dos(2021, day == 28 ? 3 : 10, day, h, m, s));
  std::vector<uint32_t> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  values.insert(values.end(), shuffled.begin(), shuffled.end());
  for (size_t i = 0; i < values.size(); i += 997) values.insert(values.begin() + long(i), Dos(2021, 2, 30, 1, 2, 4));
  // In the hour that comes twice, either of its moments will do (mktime
  // itself picks by what it was asked before).
  auto twice = [](uint32_t v) { return v >> 16 == Dos(2021, 10, 31, 0, 0, 0) >> 16 && (v & 0xffff) >> 11 == 2; };
  DosTimeConverter converter;
  size_t wrong = 0;
  std::string first;
  for (uint32_t v : values) {
    int64_t got = Unix(converter.Convert(v)), want = Unix(DosDateTimeToTime(v));
    bool right = got == want || (twice(v) && (got - want == 3600 || want - got == 3600));
    if (!right && wrong++ == 0) first = std::to_string(v) + ": " + std::to_string(got) + " for " + std::to_string(want);
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first;
  // The change itself: 02:00 local on 28 March is 01:00 UTC.
  EXPECT_EQ(Unix(converter.Convert(Dos(2021, 3, 28, 1, 59, 58))), 1616893198);
  EXPECT_EQ(Unix(converter.Convert(Dos(2021, 3, 28, 3, 0, 0))), 1616893200);
}

TEST_F(ZoneFixture, DosTimesAreLocalTime) {
  EXPECT_EQ(Unix(DosDateTimeToTime(Dos(2001, 2, 3, 4, 5, 6))), 981173106 - 5 * 3600);
  EXPECT_EQ(Unix(DosDateTimeToTime(Dos(2107, 12, 31, 23, 59, 58))), 4354819198 - 5 * 3600);
  EXPECT_EQ(Unix(DosDateTimeToTime(Dos(2024, 2, 29, 0, 0, 0))), 1709164800 - 5 * 3600);
}

TEST_F(ZoneFixture, InvalidDosTimesGiveTheDosEpoch) {
  const int64_t epoch = 315532800 - 5 * 3600;  // 1980-01-01 00:00 local
  uint32_t bad[] = {
      0,                                  // month 0, day 0
      Dos(1990, 13, 1, 0, 0, 0),          // month 13
      Dos(1990, 2, 30, 0, 0, 0),          // 30 February
      Dos(2023, 2, 29, 0, 0, 0),          // not a leap year
      Dos(1990, 1, 1, 24, 0, 0),          // hour 24
      Dos(1990, 1, 1, 0, 60, 0),          // minute 60
      Dos(1990, 1, 1, 0, 0, 0) | 0x1e,    // second 60
      0xffffffff,
  };
  for (uint32_t v : bad) EXPECT_EQ(Unix(DosDateTimeToTime(v)), epoch) << std::hex << v;
}

std::vector<uint8_t> Block(uint16_t id, std::vector<uint8_t> data, int declared = -1) {
  uint16_t size = declared < 0 ? uint16_t(data.size()) : uint16_t(declared);
  std::vector<uint8_t> b = {uint8_t(id), uint8_t(id >> 8), uint8_t(size), uint8_t(size >> 8)};
  for (uint8_t v : data) b.push_back(v);  // (insert trips a false GCC 12 bounds warning)
  return b;
}
std::vector<uint8_t> Le32(int32_t v) {
  uint32_t u = uint32_t(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts)
    for (uint8_t v : p) out.push_back(v);
  return out;
}

TEST(ApplyExtendedTimestamp, TakesThePresentTimesOfTheFirstUtBlock) {
  const uint16_t UT = 0x5455, UX = 0x7875;
  const ItemTime dos = Utc(1);
  struct Case {
    const char* what;
    std::vector<uint8_t> extra;
    ItemTime m, a, c;
  } cases[] = {
      {"flags 1: modification only", Block(UT, Cat({{1}, Le32(1000)})), Utc(1000), dos, dos},
      {"flags 7: all three in order", Block(UT, Cat({{7}, Le32(1), Le32(2), Le32(3)})), Utc(1), Utc(2), Utc(3)},
      {"flags 2: access only", Block(UT, Cat({{2}, Le32(-86400)})), dos, Utc(-86400), dos},
      {"after another block", Cat({Block(UX, {1, 2, 3, 4}), Block(UT, Cat({{1}, Le32(5)}))}), Utc(5), dos, dos},
      {"only the first UT counts",
       Cat({Block(UT, Cat({{1}, Le32(5)})), Block(UT, Cat({{3}, Le32(6), Le32(7)}))}), Utc(5), dos, dos},
      {"flags claim three, block holds one", Block(UT, Cat({{7}, Le32(9)})), Utc(9), dos, dos},
      {"time cut by the declared size", Block(UT, Cat({{1}, Le32(9)}), 3), dos, dos, dos},
      {"declared size beyond the field", Block(UT, Cat({{3}, Le32(9)}), 200), Utc(9), dos, dos},
      {"time cut by the end of the field", Block(UT, {1, 0x10, 0x27}, 5), dos, dos, dos},
      {"a block whose size skips past the end", Cat({Block(UX, {}, 0xffff), Block(UT, Cat({{1}, Le32(5)}))}), dos,
       dos, dos},
      {"header without data at the end", Block(UT, {}), dos, dos, dos},
      {"three bytes of nothing", {0x55, 0x54, 0x05}, dos, dos, dos},
      {"empty field", {}, dos, dos, dos},
  };
  for (const Case& c : cases) {
    ZipItem item;
    item.modification_time = item.access_time = item.creation_time = dos;
    ApplyExtendedTimestamp(c.extra.data(), c.extra.size(), &item);
    EXPECT_EQ(Unix(item.modification_time), Unix(c.m)) << c.what;
    EXPECT_EQ(Unix(item.access_time), Unix(c.a)) << c.what;
    EXPECT_EQ(Unix(item.creation_time), Unix(c.c)) << c.what;
  }
}

}  // namespace
