// The page author's trace: with ZUMRA_TRACE on in the environment (see
// platform::SwitchOn), every external call and every page-function call is
// printed to stderr with its arguments, result and duration, indented two
// blanks for each call it runs inside (a line is written when its call ends,
// so a nested call comes before the call that holds it). Off by default: the
// launcher is silent. Main thread only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel_protocol.h"

namespace bridge {

bool TraceEnabled();

class TraceScope {
 public:
  // `depth`: how many calls, both ways, this one runs inside (0 at top level).
  explicit TraceScope(int depth) : depth_(depth), start_(std::chrono::steady_clock::now()) {}
  // "call Name(args) -> result"
  void Call(int method, const std::vector<Value>& args, const Value* result, const char* error) const;
  // "page Name(text) -> status"
  void Invoke(const std::string& name, std::string_view text, InvokeStatus status,
              const std::string& result) const;

 private:
  double Micros() const;
  int depth_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace bridge
