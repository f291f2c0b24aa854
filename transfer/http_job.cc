// The HTTP request job of DownLoadThread and its reply texts.
#include "transfer/http_job.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "transfer/down_load_thread.h"

std::string HttpReply(const std::string& tag, std::string body) {
  body.resize(std::min(body.size(), body.find('\0')));  // the body is taken as a C string
  body.insert(0, tag + ',');  // in place where the body left room
  return body;
}

std::string HttpErrorReply(const std::string& tag) { return tag + ",error"; }

void DownLoadThread::OnStartHttp() {
  auto target = platform::CrackHttpUrl(m_strUrl);
  if (!target) return;  // an address that cannot be split gets no reply
  std::string tag = m_strArg.empty() ? m_strUrl : m_strArg;

  std::vector<std::string> headers;
  for (const char* h : kHttpJobHeaders) platform::AddRequestHeaderIfNew(headers, h);
  platform::HttpResult r =
      platform::SendHttpRequest(*target, m_strVerb, headers, m_strBody, kHttpReplyLimit, options_);

  if (r.outcome == platform::HttpResult::Outcome::kFailed)
    Report(JobReport::kHttpReply, HttpErrorReply(tag));
  else if (r.status == 200)
    Report(JobReport::kHttpReply, HttpReply(tag, std::move(r.body)));
  // Any other status, or none: no reply.
}
