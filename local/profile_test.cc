/*
 * Checks the profile functions on two levels: FindProfileValue, SetProfileValue and IsStorable on
 * plain strings, then ReadProfileString and WriteProfileString on real files in a temporary
 * folder. The string cases are tables of inputs and exact results, so a new rule usually needs
 * only a new row. What depends on a file, such as the 260-character buffer, status codes,
 * permissions, links and the lock, is tested through the ProfileFile fixture. Its tests put exact
 * bytes on disk, make the call, and compare the bytes, the status or the mode afterwards.
 */
#include "local/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "local/unprivileged_test.h"
#include "tests/support/temp_dir.h"

namespace local {
namespace {

// ---- reading: file text, key, default -> result ----

struct ReadCase {
  const char* what;
  std::string text;
  std::string key;
  // Used only when the key is not found. The rows below pass "d", so an empty result can only mean
  // a key that was found with an empty value.
  std::string def;
  std::string expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. It names the case in failure output instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesTheValueOrTheDefault) {
  const ReadCase& c = GetParam();
  // The optional keeps "found but empty" apart from "not found": "k=" gives an empty string, while
  // a missing key gives nullopt and then the default.
  std::optional<std::string> found = FindProfileValue(c.text, "Game", c.key);
  std::string got = found ? *found : c.def;
  // What ReadProfileString adds (default blanks, zero, buffer) is tested on files.
  EXPECT_EQ(got, c.expected) << c.what;
}

// Longer than the 259 characters that a file read can return, so it shows the cut there, and shows
// that writing text does not cut.
const std::string k300(300, 'x');

// Text with zero bytes in it.
template <size_t N>
std::string Bin(const char (&s)[N]) {
  // The explicit length keeps zero bytes that a constructor from char* would stop at, and N - 1
  // leaves out the literal's own terminator: "\0b" has N = 3 and gives two bytes.
  return std::string(s, N - 1);
}

// Several rows fix which of two readings holds. A second [game] section is not searched even when
// the first lacks the key, so "k" gives the default there. Of the value ""v"" just the outer pair
// of quotes goes, leaving "v" with one pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    testing::Values(
        ReadCase{"CRLF", "[Game]\r\nname=val\r\n", "name", "d", "val"},
        ReadCase{"LF", "[Game]\nname=val\n", "name", "d", "val"},
        ReadCase{"CR only", "[Game]\rname=val\rnext=2\r", "next", "d", "2"},
        ReadCase{"no final line end", "[Game]\nname=val", "name", "d", "val"},
        ReadCase{"blanks around everything", "  [ Game ]  \n\t name \t=  va l \t\n", "name", "d",
                 "va l"},
        ReadCase{"double quotes dropped", "[Game]\nk=\"v 1\"\n", "k", "d", "v 1"},
        ReadCase{"single quotes dropped", "[Game]\nk='v'\n", "k", "d", "v"},
        ReadCase{"one pair only", "[Game]\nk=\"\"v\"\"\n", "k", "d", "\"v\""},
        ReadCase{"quotes that do not match stay", "[Game]\nk=\"v'\n", "k", "d", "\"v'"},
        ReadCase{"a lone quote stays", "[Game]\nk=\"\n", "k", "d", "\""},
        ReadCase{"comment line is no key", "[Game]\n;k=v\n  ; k=w\n", "k", "d", "d"},
        ReadCase{"; inside a value is kept", "[Game]\nk=v ; note\n", "k", "d", "v ; note"},
        ReadCase{"line without = is no key", "[Game]\nk\nk v\n", "k", "d", "d"},
        ReadCase{"empty value is not the default", "[Game]\nk=\n", "k", "d", ""},
        ReadCase{"blank value is empty", "[Game]\nk=   \n", "k", "d", ""},
        ReadCase{"first key wins", "[Game]\nk=1\nK=2\n", "k", "d", "1"},
        ReadCase{"first section wins", "[Game]\na=1\n[game]\nk=2\n", "k", "d", "d"},
        ReadCase{"names ignore case, values keep it", "[gAME]\nKeY=VaLuE\n", "kEy", "d",
                 "VaLuE"},
        ReadCase{"keys before any section belong to none", "k=1\n[Game]\n", "k", "d", "d"},
        ReadCase{"other sections do not count", "[Other]\nk=1\n[Game]\nj=2\n[More]\nk=3\n", "k",
                 "d", "d"},
        ReadCase{"header without ] is no header", "[Game\nk=1\n", "k", "d", "d"},
        ReadCase{"header text after ] is ignored", "[Game] ; main\nk=1\n", "k", "d", "1"},
        ReadCase{"missing section", "[Other]\nk=1\n", "k", "d", "d"},
        ReadCase{"empty file", "", "k", "d", "d"},
        ReadCase{"UTF-8 byte order mark", "\xEF\xBB\xBF[Game]\r\nk=1\r\n", "k", "d", "1"},
        ReadCase{"= inside the value", "[Game]\nurl=a=b=c\n", "url", "d", "a=b=c"},
        ReadCase{"binary around the section", Bin("\x01\x00\xff\n[Game]\nk=1\n\x00\x7f"),
                 "k", "d", "1"},
        ReadCase{"key with blanks inside", "[Game]\nmy key=1\n", "my key", "d", "1"},
        ReadCase{"key asked with blanks", "[Game]\nk=1\n", "  k ", "d", "1"}));

TEST(ProfileRead, LineEndsAnywhereInLongLines) {
  // Lines are split eight bytes at a time: put each line end at every place
  // in such a word, and a key of the other case right after it.
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    // The first line is 6 + n bytes long, so its end starts at offsets 6 to 25, which covers all
    // eight positions within a word more than once. The same padding then shifts the lines after
    // it.
    for (size_t n = 0; n < 20; ++n) {
      const std::string pad(n, 'x');
      const std::string text = "[Game]" + std::string(n, ' ') + eol + pad + "=1" + eol + "; " + pad + eol +
                               "kEY=" + pad + "v" + eol + "[Next]" + eol + "k=no";
      EXPECT_EQ(FindProfileValue(text, "game", "Key"), pad + "v") << n << " " << int(eol[0]);
      // With n = 0 the padded line is just "=1", which has no key name to ask for.
      if (n > 0) {
        EXPECT_EQ(FindProfileValue(text, "Game", pad), "1") << n;
      }
      // This last line has no line end, so the final, possibly partial word of the text must be
      // searched too. It also shows that "kEY" in the section before is not taken for "K".
      EXPECT_EQ(FindProfileValue(text, "Next", "K"), "no") << n;
    }
  }
}

// ---- writing: file text, key, value -> new text ----

struct WriteCase {
  const char* what;
  std::string before;
  std::string key;
  std::string value;
  // The whole text, compared byte for byte, so a change outside the key's line fails the case too.
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.what; }

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyTheKeyLine) {
  const WriteCase& c = GetParam();
  std::optional<std::string> got = SetProfileValue(c.before, "Game", c.key, c.value);
  // Fatal, because the lines below dereference the optional, which is empty when a write is
  // refused.
  ASSERT_TRUE(got) << c.what;
  EXPECT_EQ(*got, c.after) << c.what;
  // Whatever was written reads back (quotes and outer blanks aside).
  EXPECT_EQ(FindProfileValue(*got, "Game", c.key), c.value) << c.what;
}

// A replaced line keeps its bytes up to and including "=", and loses the blanks around the old
// value: "  K = old  " becomes "  K =new". Added lines take the line end the file already uses,
// and CRLF when the text is empty. A key added after an unterminated last line ends that line
// first and stays unterminated itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    testing::Values(
        WriteCase{"new file", "", "k", "v", "[Game]\r\nk=v\r\n"},
        WriteCase{"empty value", "", "k", "", "[Game]\r\nk=\r\n"},
        WriteCase{"replace among comments, blanks and sections, CRLF kept",
                  "; top\r\n[Other]\r\nk=o\r\n\r\n[Game]\r\n; c\r\n  K = old  \r\nz=1\r\n\r\n",
                  "k", "new",
                  "; top\r\n[Other]\r\nk=o\r\n\r\n[Game]\r\n; c\r\n  K =new\r\nz=1\r\n\r\n"},
        WriteCase{"add after the last key, before blank lines and the next section",
                  "[Game]\na=1\n; c\n\n[Next]\nb=2\n", "k", "v",
                  "[Game]\na=1\nk=v\n; c\n\n[Next]\nb=2\n"},
        WriteCase{"section without keys", "[Game]\n[Next]\n", "k", "v", "[Game]\nk=v\n[Next]\n"},
        WriteCase{"add the section at the end, file without final line end", "[Other]\nx=1",
                  "k", "v", "[Other]\nx=1\n[Game]\nk=v\n"},
        WriteCase{"CR-only file keeps CR", "[Game]\ra=1\r", "k", "v", "[Game]\ra=1\rk=v\r"},
        WriteCase{"last key without line end", "[Game]\r\na=1", "k", "v",
                  "[Game]\r\na=1\r\nk=v"},
        WriteCase{"only the first matching key changes", "[Game]\nk=1\nk=2\n", "K", "3",
                  "[Game]\nk=3\nk=2\n"},
        WriteCase{"the first section gets the key", "[Game]\na=1\n[Game]\nk=2\n", "k", "3",
                  "[Game]\na=1\nk=3\n[Game]\nk=2\n"},
        WriteCase{"long value", "[Game]\n", "k", k300, "[Game]\nk=" + k300 + "\n"},
        WriteCase{"binary bytes elsewhere kept", Bin("\x00\xff\n[Game]\nk=1\n"), "k", "2",
                  Bin("\x00\xff\n[Game]\nk=2\n")},
        WriteCase{"key given with blanks is stored without", "", " k ", "v",
                  "[Game]\r\nk=v\r\n"}));

// Each pair would read back as something else: an empty key, a key cut at its "=", a section
// header, a comment, or additional lines. Leading blanks do not hide a "[", since keys are
// trimmed.
TEST(ProfileWrite, RefusesWhatWouldChangeTheFileStructure) {
  const std::string before = "[Game]\nk=1\n";
  struct {
    std::string key, value;
  } refused[] = {
      {"", "v"},      {"   ", "v"},   {"a=b", "v"},  {"[x", "v"},   {" [x]", "v"},
      {";x", "v"},    {"a\nb", "v"},  {"a\rb", "v"}, {"k", "a\nb"}, {"k", "a\r"},
      {"k", "\n[Evil]\nx=1"},         {Bin("a\0b"), "v"},
  };
  for (const auto& r : refused) {
    // Both functions are asked, so that the check and the write cannot drift apart on what they
    // refuse.
    EXPECT_FALSE(IsStorable(r.key, r.value)) << r.key << " / " << r.value;
    EXPECT_FALSE(SetProfileValue(before, "Game", r.key, r.value)) << r.key << " / " << r.value;
  }
  // The same characters are harmless elsewhere: a "[" that does not begin the key, and anything
  // but a line break or zero byte after the first "=".
  EXPECT_TRUE(IsStorable("a[b]", "x]=[y;z"));
}

// ---- files ----

class ProfileFile : public testing::Test {
 protected:
  // The value a read of section "Game" gives, whatever its status.
  static std::string Read(const std::string& file, const std::string& key, const std::string& def) {
    std::string value;
    ReadProfileString(file, "Game", key, def, &value).IgnoreError();
    return value;
  }
  void Put(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next call reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  test_support::TempDir temp_{"zl-profile"};
  // Both are built from temp_, so they must be declared after it: members are initialised in
  // declaration order.
  const std::string dir_ = temp_.path(), file_ = temp_ / "config.ini";
};

TEST_F(ProfileFile, ReadsThroughABufferOf260) {
  Put(file_, "[Game]\nlong=" + k300 + "\nz=a" + Bin("\0b") + "\n");
  // One of the 260 characters is the terminating zero, so 259 of the 300 remain. The default is
  // cut in the same way below.
  EXPECT_EQ(Read(file_, "long", "d"), k300.substr(0, 259));
  EXPECT_EQ(Read(file_, "z", "d"), "a");  // up to the first zero
  EXPECT_EQ(Read(file_, "none", k300), k300.substr(0, 259));
  EXPECT_EQ(Read(file_, "none", "one two  "), "one two");
  // A file that cannot be read gives the default, and says why.
  std::string value;
  // A missing key in a readable file is no failure: the default comes back with an ok status.
  EXPECT_TRUE(ReadProfileString(file_, "Game", "none", "d", &value).ok());
  EXPECT_EQ(ReadProfileString(dir_ + "/missing.ini", "Game", "k", "d", &value).code(), ENOENT);
  EXPECT_EQ(value, "d");
  EXPECT_EQ(ReadProfileString(dir_, "Game", "k", "d2", &value).code(), EISDIR);  // a folder
  EXPECT_EQ(value, "d2");
}

TEST_F(ProfileFile, NeverCutsInsideACharacter) {
  // 258 ASCII bytes and a two-byte character: the character does not fit.
  std::string value = std::string(258, 'a') + "\xC3\xA9";
  // Copied, because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  std::string old = setlocale(LC_CTYPE, nullptr);
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  Put(file_, "[Game]\nk=" + value + "\n");
  // The value is 260 bytes and 259 fit. A cut by bytes would keep a lone \xC3, so the result has
  // to stop at 258.
  EXPECT_EQ(Read(file_, "k", ""), std::string(258, 'a'));
  setlocale(LC_CTYPE, old.c_str());
}

TEST_F(ProfileFile, WriteKeepsPermissionsAndEveryOtherByte) {
  const std::string before = "; mine\r\n[Other]\r\nx = 1\r\n\r\n[Game]\r\nk=old\r\n";
  Put(file_, before);
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(WriteProfileString(file_, "Game", "k", "new").ok());
  EXPECT_EQ(Get(file_), "; mine\r\n[Other]\r\nx = 1\r\n\r\n[Game]\r\nk=new\r\n");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it; only the lock of its writers, which
  // is this user's own.
  EXPECT_EQ(system(("test \"$(ls -A '" + dir_ + "' | grep -v '^\\..*\\.lock$' | wc -l)\" -eq 1").c_str()), 0);
  // For config.ini this is ".config.ini.lock" in the same folder.
  const std::string lock = dir_ + "/." + file_.substr(file_.rfind('/') + 1) + ".lock";
  ASSERT_EQ(stat(lock.c_str(), &st), 0) << lock;
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ProfileFile, NewFileFollowsTheUmask) {
  mode_t old = umask(027);
  ASSERT_TRUE(WriteProfileString(file_, "Game", "k", "v").ok());
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // A new file asks for 0666, and the mask 027 takes away group write and all access for others,
  // which leaves 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Get(file_), "[Game]\r\nk=v\r\n");
}

TEST_F(ProfileFile, WritesThroughALink) {
  std::string target = dir_ + "/real.ini";
  Put(target, "[Game]\nk=1\n");
  // A relative link target is resolved from the link's own folder, not from the current directory.
  ASSERT_EQ(symlink("real.ini", file_.c_str()), 0);
  ASSERT_TRUE(WriteProfileString(file_, "Game", "k", "2").ok());
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether the write had
  // replaced the link with a regular file.
  ASSERT_EQ(lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Get(target), "[Game]\nk=2\n");
}

TEST_F(ProfileFile, WritesNothingWhereItCannot) {
  // A refused key, a missing folder, a folder in place of the file.
  Put(file_, "[Game]\nk=1\n");
  EXPECT_EQ(WriteProfileString(file_, "Game", "a\nb", "v").code(), EINVAL);
  // Stored as given, this value would start a new section in the file.
  EXPECT_EQ(WriteProfileString(file_, "Game", "k", "1\n[Evil]").code(), EINVAL);
  EXPECT_EQ(Get(file_), "[Game]\nk=1\n");
  EXPECT_EQ(WriteProfileString(dir_ + "/no/config.ini", "Game", "k", "v").code(), ENOENT);
  EXPECT_EQ(WriteProfileString(dir_, "Game", "k", "v").code(), EISDIR);
}

TEST_F(ProfileFile, FileOrFolderOthersMayNotWriteStaysAsItIs) {
  // In a folder open to everyone a new file could be renamed over the old one whatever the old
  // one's mode. The write must still respect the 0644 of the file and fail with EACCES.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Put(file_, "[Game]\nk=1\n");
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  // Permission bits do not stop root, so these writes go through RunUnprivileged to be meaningful
  // when the tests run as root.
  EXPECT_TRUE(RunUnprivileged([&] { return WriteProfileString(file_, "Game", "k", "2").code() == EACCES; }));
  EXPECT_EQ(Get(file_), "[Game]\nk=1\n");

  // A folder that may not be written: no new file, and a file that may be
  // written is rewritten in place.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_TRUE(
      RunUnprivileged([&] { return WriteProfileString(dir_ + "/new.ini", "Game", "k", "v").code() == EACCES; }));
  EXPECT_NE(access((dir_ + "/new.ini").c_str(), F_OK), 0);
  ASSERT_EQ(chmod(file_.c_str(), 0666), 0);
  // The second value is shorter on purpose: the text shrinks from 12 bytes to 11, so a rewrite in
  // place that did not shorten the file would leave a stray line end, which the exact comparison
  // below would catch.
  EXPECT_TRUE(RunUnprivileged([&] {
    return WriteProfileString(file_, "Game", "k", "22").ok() &&
           WriteProfileString(file_, "Game", "k", "3").ok() && Read(file_, "k", "") == "3";
  }));
  EXPECT_EQ(Get(file_), "[Game]\nk=3\n");
  // Entries of a folder without write permission cannot be deleted by an ordinary user, so the
  // permission is given back before the test ends.
  chmod(dir_.c_str(), 0700);
}

}  // namespace
}  // namespace local
