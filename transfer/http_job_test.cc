/*
 * Pins the exact reply texts, and which pairs of outcome and status are answered at all.
 */
#include "transfer/http_job.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(HttpReply, TagCommaBodyUpToTheFirstZero) {
  using namespace std::string_literals;
  EXPECT_EQ(HttpReply("login", "{\"ok\":1}"), "login,{\"ok\":1}");
  EXPECT_EQ(HttpReply("t", ""), "t,");
  // Commas in the tag or the body pass through unescaped.
  EXPECT_EQ(HttpReply("a,b", "c,d"), "a,b,c,d");
  // The s suffix keeps all seven characters. A plain literal would already end at the zero on
  // conversion, and the cut would go untested.
  EXPECT_EQ(HttpReply("t", "abc\0def"s), "t,abc");
  EXPECT_EQ(HttpErrorReply("login"), "login,error");
}

TEST(HttpReplyFor, OnlyA200OrAFailureIsAnswered) {
  using Outcome = platform::HttpResult::Outcome;
  const struct {
    Outcome outcome;
    int status;
    std::optional<std::string> reply;
  } rows[] = {
      {Outcome::kCompleted, 200, "t,body"},
      {Outcome::kFailed, 0, "t,error"},
      {Outcome::kFailed, 200, "t,error"},  // the body broke off after the status
      {Outcome::kCompleted, 204, std::nullopt},
      {Outcome::kCompleted, 302, std::nullopt},
      {Outcome::kCompleted, 404, std::nullopt},
      {Outcome::kCompleted, 0, std::nullopt},  // no status could be read
  };
  for (const auto& row : rows) {
    platform::HttpResult r;
    r.outcome = row.outcome;
    r.status = row.status;
    // The same body in every row, so a missing reply can only come from the outcome and status.
    r.body = "body";
    EXPECT_EQ(HttpReplyFor("t", r), row.reply) << row.status;
  }
  EXPECT_EQ(HttpReplyTag("http://h/x", "login"), "login");
  EXPECT_EQ(HttpReplyTag("http://h/x", ""), "http://h/x");
}

}  // namespace
