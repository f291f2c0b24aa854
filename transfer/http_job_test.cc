/*
 * Checks how reply texts are put together, and that OnStartHttp ends silently when its address
 * does not split.
 */
#include "transfer/http_job.h"

#include <gtest/gtest.h>

#include <vector>

#include "transfer/down_load_thread.h"

namespace {

TEST(HttpReply, TagCommaBodyUpToTheFirstZero) {
  using namespace std::string_literals;
  EXPECT_EQ(HttpReply("login", "{\"ok\":1}"), "login,{\"ok\":1}");
  EXPECT_EQ(HttpReply("t", ""), "t,");
  EXPECT_EQ(HttpReply("a,b", "c,d"), "a,b,c,d");
  // The s suffix keeps the bytes after the zero in the string; a plain literal would end at abc by
  // itself.
  EXPECT_EQ(HttpReply("t", "abc\0def"s), "t,abc");
  EXPECT_EQ(HttpErrorReply("login"), "login,error");
}

TEST(OnStartHttp, AnAddressThatCannotBeSplitGetsNoReply) {
  std::vector<std::string> replies;
  DownLoadThread job([&](JobReport, const std::string& text) { replies.push_back(text); }, {});
  for (const char* url : {"", "no-scheme.example/x", "http://h:99999/", "ftp://h/f"}) {
    job.m_strUrl = url;
    job.m_strVerb = "GET";
    job.OnStartHttp();
  }
  EXPECT_TRUE(replies.empty());
}

}  // namespace
