#include "bridge/closest_name.h"

#include <gtest/gtest.h>

namespace {

TEST(ClosestName, ALetterOrTwoOrTheirCaseAwayAndNothingFurther) {
  const std::vector<std::string> page = {"OnLoginEvent", "HttpResponse", "DownloadFinishCallback", "init", "go"};
  struct Case {
    const char* called;
    const char* meant;
  } cases[] = {
      {"HttpReponse", "HttpResponse"},                      // a letter dropped (the contract's spelling)
      {"DownloadFinishCallBack", "DownloadFinishCallback"},  // letter case only
      {"onloginevent", "OnLoginEvent"},
      {"OnLgoinEvent", "OnLoginEvent"},                     // two letters swapped
      {"OnLoginEvnts", "OnLoginEvent"},                     // two edits
      {"OnLoginMessage", ""},                               // nothing that close
      {"OnLoginEvent", ""},                                 // it is there
      {"x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::ClosestName(c.called, page), c.meant) << c.called;
  EXPECT_EQ(bridge::ClosestName("HttpReponse", {}), "");
}

}  // namespace
