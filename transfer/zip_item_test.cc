#include "transfer/zip_item.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

constexpr FileTime kSecond = 10000000;
FileTime Utc(int64_t unix_seconds) { return (unix_seconds + 11644473600) * kSecond; }

TEST(ItemAttributes, DosHostsTakeTheLowBitsAndOthersTheUnixMode) {
  struct Case {
    int host;
    uint32_t external;
    uint32_t want;
  } cases[] = {
      {kHostMsDos, 0x01, kAttrReadOnly},
      {kHostNtfs, 0x10 | 0x20, kAttrDirectory | kAttrArchive},
      {kHostVfat, 0x02 | 0x04, kAttrHidden | kAttrSystem},
      {kHostMacintosh, 0xffffff40, 0},  // only the five known bits
      {kHostMsDos, 0x81ed0000, 0},      // a Unix mode means nothing to DOS hosts
      {kHostUnix, 0100644u << 16, kAttrArchive},
      {kHostUnix, 0100444u << 16, kAttrArchive | kAttrReadOnly},
      {kHostUnix, 040755u << 16 | 0x10, kAttrArchive | kAttrDirectory},
      {kHostUnix, 0, kAttrArchive | kAttrReadOnly},  // "d/" with attributes 0: a file
      {kHostUnix, 0x10, kAttrArchive | kAttrReadOnly},  // the DOS bit is not looked at
      {19, 0100755u << 16, kAttrArchive},  // any other host reads like Unix
  };
  for (const Case& c : cases)
    EXPECT_EQ(ItemAttributes(c.host, c.external), c.want) << "host " << c.host << " attributes " << std::hex
                                                          << c.external;
}

TEST(UnixPermissions, KeepsRwxOfRegularFilesOnly) {
  EXPECT_EQ(UnixPermissions(kHostUnix, 0100755u << 16), 0755u);
  EXPECT_EQ(UnixPermissions(kHostUnix, 0104755u << 16), 0755u);  // never setuid
  EXPECT_EQ(UnixPermissions(kHostUnix, 0107777u << 16), 0777u);  // nor setgid, sticky
  EXPECT_EQ(UnixPermissions(kHostUnix, 0000640u << 16), 0640u);  // no type recorded
  EXPECT_EQ(UnixPermissions(kHostUnix, 0120777u << 16), 0u);     // a link
  EXPECT_EQ(UnixPermissions(kHostUnix, 0040755u << 16), 0u);     // a directory
  EXPECT_EQ(UnixPermissions(kHostMsDos, 0100755u << 16), 0u);
}

TEST_F(ZoneFixture, DosTimesAreLocalTime) {
  EXPECT_EQ(DosDateTimeToFileTime(Dos(2001, 2, 3, 4, 5, 6)), Utc(981173106 - 5 * 3600));
  EXPECT_EQ(DosDateTimeToFileTime(Dos(2107, 12, 31, 23, 59, 58)), Utc(4354819198 - 5 * 3600));
  EXPECT_EQ(DosDateTimeToFileTime(Dos(2024, 2, 29, 0, 0, 0)), Utc(1709164800 - 5 * 3600));
}

TEST_F(ZoneFixture, InvalidDosTimesGiveTheDosEpoch) {
  const FileTime epoch = Utc(315532800 - 5 * 3600);  // 1980-01-01 00:00 local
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
  for (uint32_t v : bad) EXPECT_EQ(DosDateTimeToFileTime(v), epoch) << std::hex << v;
}

TEST(FileTimeToTimespec, RoundTripsAroundTheUnixEpoch) {
  timespec ts = FileTimeToTimespec(Utc(1234567890) + 5);
  EXPECT_EQ(ts.tv_sec, 1234567890);
  EXPECT_EQ(ts.tv_nsec, 500);
  ts = FileTimeToTimespec(Utc(-1) + kSecond / 2);  // 1969-12-31 23:59:59.5
  EXPECT_EQ(ts.tv_sec, -1);
  EXPECT_EQ(ts.tv_nsec, 500000000);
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
  const FileTime dos = 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> extra;
    FileTime m, a, c;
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
    EXPECT_EQ(item.modification_time, c.m) << c.what;
    EXPECT_EQ(item.access_time, c.a) << c.what;
    EXPECT_EQ(item.creation_time, c.c) << c.what;
  }
}

}  // namespace
