/*
 * Checks from the caller's side that a Status keeps its code and text from the moment it is made,
 * and that a StatusOr holds either a value or a failure. Failures are built by hand, by setting
 * errno or passing a code.
 */
#include "platform/status.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <memory>
#include <string>

namespace platform {
namespace {

TEST(Status, FailuresCarryTheirCodeAndWhatFailed) {
  EXPECT_TRUE(Status::Ok().ok());
  EXPECT_EQ(Status::Ok().code(), 0);
  EXPECT_EQ(Status::Ok().message(), "");

  errno = ENOENT;
  Status missing = Status::FromErrno("open config.ini");
  errno = 0;  // read when made, not later
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.code(), ENOENT);
  EXPECT_EQ(missing.message(), "open config.ini: No such file or directory");

  // The negative code makes Status take its text from gai_strerror instead of strerror_r.
  Status resolver = Status::Error(EAI_NONAME, "resolve example.invalid");
  EXPECT_EQ(resolver.code(), EAI_NONAME);
  EXPECT_EQ(resolver.message(), std::string("resolve example.invalid: ") + gai_strerror(EAI_NONAME));
}

TEST(Status, AFailureNeverReadsAsOk) {
  // Stands for a call that failed without setting errno.
  errno = 0;
  EXPECT_EQ(Status::FromErrno("write").code(), EIO);
  EXPECT_EQ(Status::Error(0, "write").code(), EIO);
  EXPECT_FALSE(Status::Error(0, "write").ok());
  // A StatusOr made from an ok status has no value, so it must not be ok.
  StatusOr<int> none{Status::Ok()};
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().code(), EINVAL);
}

TEST(StatusOr, HoldsAValueOrTheFailure) {
  StatusOr<std::string> value = std::string("abc");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value.status().ok());
  EXPECT_EQ(*value, "abc");
  EXPECT_EQ(value->size(), 3u);
  EXPECT_EQ(value.value_or("x"), "abc");

  StatusOr<std::string> failed = Status::Error(EACCES, "open");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), EACCES);
  EXPECT_EQ(failed.value_or("x"), "x");

  // Values that can only move.
  StatusOr<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  // On an rvalue, value() moves the content out; the const overload would need a copy, which
  // unique_ptr forbids.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

TEST(StatusOrDeathTest, TheValueOfAFailureEndsTheProgram) {
  // The child runs the test binary anew instead of going on from a bare fork, which is unreliable
  // once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StatusOr<int> failed = Status::Error(EACCES, "open secret");
  EXPECT_DEATH((void)failed.value(), "open secret");
}

}  // namespace
}  // namespace platform
