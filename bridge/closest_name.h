// The name a misspelt one most likely meant: for telling a page author that
// the launcher called `HttpReponse` while the page defines `HttpResponse`.
// Pure text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Of `candidates`, the one closest to `name` that differs from it only by
// letter case or by at most two letters (each changed, added, dropped, or
// swapped with its neighbour; one for every four letters of `name`),
// comparing without regard to case; the first of equals. Empty when none is that close, or when `name` is among them.
std::string ClosestName(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace bridge
