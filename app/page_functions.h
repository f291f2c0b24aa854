// The page functions the host calls, and which event or report calls which:
// the one place their names are spelled. Any thread (plain data).
#pragma once

#include "net/tcp_client.h"
#include "transfer/transfer_job.h"

enum class PageFunction {
  kOnLoginEvent,
  kOnLoginProfile,
  kOnLoginMessage,
  kDownloadUpdateCallBack,
  kDownloadFinishCallBack,
  kHttpReponse,
  kCallFunction,
};

// The name the page declares it under.
const char* PageFunctionName(PageFunction f);

// Connection events all go to one function, with the event's number as text.
constexpr PageFunction kLoginEventFunction = PageFunction::kOnLoginEvent;
constexpr PageFunction kLoginProfileFunction = PageFunction::kOnLoginProfile;
constexpr PageFunction kLoginMessageFunction = PageFunction::kOnLoginMessage;
PageFunction PageFunctionFor(JobReport kind);
