// The HTTP job's request headers and reply texts. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http_client.h"

// Added to every request, in this order, each only where the request has no
// header of that name; written on the wire exactly so.
inline constexpr const char* kHttpJobHeaders[] = {
    "Accept: */*,application/json",
    "Accept-Charset:UTF8",
    "Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4",
    "Content-Type:application/text",
};

// The request headers of a job: kHttpJobHeaders.
std::vector<std::string> HttpJobHeaders();

// The longest response body a request reads; a longer one ends the request
// with the error reply.
inline constexpr size_t kHttpReplyLimit = size_t(64) << 20;

// "%s,%s": the tag and the body up to its first zero byte.
std::string HttpReply(const std::string& tag, std::string body);
// "%s,error".
std::string HttpErrorReply(const std::string& tag);

// What a request's reply begins with: the page's tag, or the address when
// the tag is empty.
std::string HttpReplyTag(const std::string& url, const std::string& tag);
// The reply to a request that ended with `r`: the body after a 200, the error
// reply after a failure; none for any other status, or none at all.
std::optional<std::string> HttpReplyFor(const std::string& tag, platform::HttpResult r);
