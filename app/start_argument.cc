#include "app/start_argument.h"

namespace {

// The inverse of the Windows argument split: backslashes are literal except
// before a quote, where they are doubled; quotes are escaped.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') out.append(slashes * 2 + 1, '\\');
    else out.append(slashes, '\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string BuildStartArgument(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(' ');
    text += Quote(argv[i]);
  }
  return text;
}

Placement CenterOnScreen(int screen_x, int screen_y, int screen_w, int screen_h, int w, int h) {
  return {screen_x + (screen_w - w) / 2, screen_y + (screen_h - h) / 2, w, h};
}
