/*
 * Checks which address fragments are taken, refused or ignored as digests, and that a hasher fed
 * in steps by a writer ends with the digest of the final content only.
 */
#include "platform/net/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Both constants are digests of the three bytes "abc", which the hasher test also ends up writing.
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
    "454d4423643ce80e2a9ac94fa54ca49f";

TEST(DigestOfUrl, TakesSha256AndSha512RefusesOtherDigestsAndIgnoresOtherFragments) {
  struct Case {
    std::string url;
    int code;                // 0: parsed
    std::string algorithm;   // empty: no digest asked
  } cases[] = {
      {"http://cdn/patch.zip", 0, ""},
      {"http://cdn/patch.zip#sha256=" + kSha256Abc, 0, "sha256"},
      {"http://cdn/patch.zip#SHA256=" + std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"), 0, "sha256"},
      {"http://cdn/patch.zip#sha512=" + kSha512Abc, 0, "sha512"},
      {"http://cdn/patch.zip#md5=900150983cd24fb0d6963f7d28e17f72", EINVAL, ""},
      {"http://cdn/patch.zip#sha1=a9993e364706816aba3e25717850c26c9cd0d89d", EINVAL, ""},
      {"http://cdn/patch.zip#sha3-256=abc", EINVAL, ""},
      {"http://cdn/patch.zip#sha256=xyz", EINVAL, ""},
      {"http://cdn/patch.zip#sha256=" + kSha256Abc + "0", EINVAL, ""},
      {"http://cdn/patch.zip#sha256=" + kSha512Abc, EINVAL, ""},
      {"http://cdn/patch.zip#sha256=", EINVAL, ""},
      {"http://cdn/patch.zip#top", 0, ""},
      {"http://cdn/patch.zip#page=2", 0, ""},
      {"http://cdn/patch.zip#", 0, ""},
      {"http://cdn/patch.zip?x=1#egg=patch", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto d = DigestOfUrl(c.url);
    ASSERT_EQ(d.status().code(), c.code) << d.status().message();
    // A refused address has no value to look at, so its case ends here.
    if (c.code) continue;
    EXPECT_EQ(d.value().has_value(), !c.algorithm.empty());
    if (d.value()) {
      EXPECT_EQ(d.value()->algorithm, c.algorithm);
      // Matters for the upper-case entry, whose digits must come back in lower case.
      EXPECT_EQ(d.value()->hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
}

// The hasher reads what the writer tells it is there, and a restart in the
// middle hashes the new content from its start.
TEST(FileHasher, HashesWhatIsWrittenAcrossARestart) {
  test_support::TempDir dir;
  const std::string path = dir / "f";
  for (const char* algorithm : {"sha256", "sha512"}) {
    SCOPED_TRACE(algorithm);
    // Both rounds use the same path, so O_TRUNC clears what the first one left.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The hasher closes the descriptor it is given, hence the duplicate; the test closes its own.
    FileHasher hasher(dup(fd), algorithm);
    ASSERT_EQ(write(fd, "xyzzy", 5), 5);
    // The thread may or may not have hashed these five bytes when the restart comes; the result
    // must be the same either way.
    hasher.Written(5);
    // The writer announces a restart before it empties the file, as the
    // download does, so a read in flight never meets a shorter file.
    hasher.Restart();
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // Truncating leaves the offset at 5; without the seek the next write would land there, after
    // five zero bytes.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(write(fd, "a", 1), 1);
    hasher.Written(1);
    ASSERT_EQ(write(fd, "bc", 2), 2);
    // The last two bytes were not announced by Written: Finish itself publishes the total, 1 + 2 =
    // 3.
    auto hex = hasher.Finish(3);
    ASSERT_TRUE(hex.ok()) << hex.status().message();
    EXPECT_EQ(hex.value(), std::string(algorithm) == "sha256" ? kSha256Abc : kSha512Abc);
    close(fd);
  }
}

}  // namespace
}  // namespace platform
