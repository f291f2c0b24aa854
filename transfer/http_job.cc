// The HTTP request job of DownLoadThread and its reply texts.
#include "transfer/http_job.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/net/http_client.h"
#include "transfer/down_load_thread.h"

std::string HttpReply(const std::string& tag, std::string body) {
  body.resize(std::min(body.size(), body.find('\0')));  // the body is taken as a C string
  body.insert(0, tag + ',');  // in place where the body left room
  return body;
}

std::string HttpErrorReply(const std::string& tag) { return tag + ",error"; }

std::vector<std::string> HttpJobHeaders() {
  std::vector<std::string> headers;
  for (const char* h : kHttpJobHeaders) platform::AddRequestHeaderIfNew(headers, h);
  return headers;
}

bool DownLoadThread::HttpReportFor(platform::HttpResult r, std::string* text) const {
  std::string tag = m_strArg.empty() ? m_strUrl : m_strArg;
  if (r.outcome == platform::HttpResult::Outcome::kFailed) {
    *text = HttpErrorReply(tag);
    return true;
  }
  if (r.status == 200) {
    *text = HttpReply(tag, std::move(r.body));
    return true;
  }
  return false;  // any other status, or none: no reply
}

void DownLoadThread::OnStartHttp() {
  auto target = platform::CrackHttpUrl(m_strUrl);
  if (!target) return;  // an address that cannot be split gets no reply
  platform::HttpResult r = platform::SendHttpRequest(*target, m_strVerb, HttpJobHeaders(), m_strBody,
                                                     kHttpReplyLimit, options_);
  std::string text;
  if (HttpReportFor(std::move(r), &text)) Report(JobReport::kHttpReply, text);
}
