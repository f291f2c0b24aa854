#include "app/page_functions.h"

const char* PageFunctionName(PageFunction f) {
  switch (f) {
    case PageFunction::kOnLoginEvent: return "OnLoginEvent";
    case PageFunction::kOnLoginProfile: return "OnLoginProfile";
    case PageFunction::kOnLoginMessage: return "OnLoginMessage";
    case PageFunction::kDownloadUpdateCallBack: return "DownloadUpdateCallBack";
    case PageFunction::kDownloadFinishCallBack: return "DownloadFinishCallBack";
    case PageFunction::kHttpReponse: return "HttpReponse";
    case PageFunction::kCallFunction: return "CallFunction";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

PageFunction PageFunctionFor(JobReport kind) {
  switch (kind) {
    case JobReport::kProgress: return PageFunction::kDownloadUpdateCallBack;
    case JobReport::kDownloadEnded: return PageFunction::kDownloadFinishCallBack;
    case JobReport::kHttpReply:
    case JobReport::kFailureOnly: return PageFunction::kHttpReponse;
  }
  return PageFunction::kHttpReponse;
}
