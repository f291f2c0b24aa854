// The HTTP job's request headers and reply texts. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
