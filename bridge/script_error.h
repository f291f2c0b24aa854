// A failure that the page sees as a script error carrying `what()`: thrown by
// a method handler (the call fails in the page) or out of InvokeScript when
// the page function itself threw.
#pragma once

#include <stdexcept>
#include <string>

namespace bridge {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a handler whose issue has not landed yet throws.
[[noreturn]] inline void NotAvailable() { throw ScriptError("not available"); }

}  // namespace bridge
