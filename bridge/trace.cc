#include "bridge/trace.h"

#include <cstdio>

#include "bridge/method_table.h"
#include "platform/os/env_switch.h"
#include "platform/os/display_name.h"

namespace bridge {
namespace {

std::string Shorten(std::string_view s) {
  // A 200-byte text stays whole; one of 250 bytes becomes its first 200 and "...(250 bytes)".
  if (s.size() <= 200) return std::string(s);
  return std::string(s.substr(0, 200)) + "...(" + std::to_string(s.size()) + " bytes)";
}

std::string Show(const Value& v) {
  switch (v.type) {
    case Type::kString: return "\"" + Shorten(v.text) + "\"";
    case Type::kNumber: return std::to_string(v.number);
    case Type::kBool: return v.boolean ? "true" : "false";
    case Type::kNull: break;
  }
  return "null";
}

const char* StatusText(InvokeStatus s) {
  switch (s) {
    case InvokeStatus::kOk: return "ok";
    case InvokeStatus::kNoDocument: return "no document";
    case InvokeStatus::kNoFunction: return "no such function";
    case InvokeStatus::kScriptError: return "script error";
  }
  return "?";
}

}  // namespace

bool TraceEnabled() {
  // The switch is read once, at the first call; later changes to the environment have no effect.
  static const bool on = platform::SwitchOn("ZUMRA_TRACE");
  return on;
}

double TraceScope::Micros() const {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
}

void TraceScope::Call(int method, const std::vector<Value>& args, const Value* result, const char* error) const {
  const Method* m = MethodById(method);
  std::string line = std::string("call ") + (m ? m->name : "#" + std::to_string(method)) + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ", ";
    // The player's credentials travel in these: only their length shows.
    if ((method == kRequestLoginMsg && i == 1) || (method == kHttpRequest && i == 2))
      line += "<" + std::to_string(args[i].text.size()) + " bytes>";
    else line += Show(args[i]);
  }
  line += ") -> ";
  line += error ? std::string("error: ") + error : (result ? Show(*result) : "null");
  std::fprintf(stderr, "%s: %*s%s [%.1f us]\n", platform::ExecutableName().c_str(), 2 * depth_, "", line.c_str(), Micros());
}

void TraceScope::Invoke(const std::string& name, std::string_view text, InvokeStatus status,
                        const std::string& result) const {
  std::fprintf(stderr, "%s: %*spage %s(\"%s\") -> %s%s%s [%.1f us]\n", platform::ExecutableName().c_str(), 2 * depth_, "", name.c_str(),
               Shorten(text).c_str(), StatusText(status), result.empty() ? "" : ": ", Shorten(result).c_str(),
               Micros());
}

}  // namespace bridge
