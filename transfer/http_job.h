// The HTTP job's request headers and reply texts. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

// Added to every request, in this order, each only where the request has no
// header of that name; written on the wire exactly so.
inline constexpr const char* kHttpJobHeaders[] = {
    "Accept: */*,application/json",
    "Accept-Charset:UTF8",
    "Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4",
    "Content-Type:application/text",
};

// "%s,%s": the tag and the body up to its first zero byte.
std::string HttpReply(const std::string& tag, std::string_view body);
// "%s,error".
std::string HttpErrorReply(const std::string& tag);
