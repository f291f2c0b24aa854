/*
 * Builds a request's header list and the text that answers it: the tag, a comma, then the body or
 * the word error. HttpReplyFor chooses between the two, or gives nothing.
 */
#include "transfer/http_job.h"

#include <algorithm>
#include <utility>

std::string HttpReply(const std::string& tag, std::string body) {
  // Without a zero byte find returns npos, so the smaller value is the full size and nothing is
  // cut.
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

std::string HttpReplyTag(const std::string& url, const std::string& tag) { return tag.empty() ? url : tag; }

std::optional<std::string> HttpReplyFor(const std::string& tag, platform::HttpResult r) {
  // Tested before the status, because a failed transfer may still carry a 200.
  if (r.outcome == platform::HttpResult::Outcome::kFailed) return HttpErrorReply(tag);
  if (r.status == 200) return HttpReply(tag, std::move(r.body));
  return std::nullopt;
}
