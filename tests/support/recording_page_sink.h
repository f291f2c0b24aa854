// A page sink that records what a Part tells the page, for tests of the Parts
// without a window or WebKit. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_sink.h"

class RecordingPageSink : public PageSink {
 public:
  // "Name(text)" for each page call, "stop box: text" for each script error.
  std::vector<std::string> calls;
  // Runs inside each page call (the page function's body); may throw.
  std::function<void(PageFunction, std::string_view)> on_call;

  bool CallPage(PageFunction function, std::string_view text) override {
    calls.push_back(std::string(PageFunctionName(function)) + "(" + std::string(text) + ")");
    if (on_call) on_call(function, text);
    return true;
  }
  void ShowScriptError(const std::string& text) override { calls.push_back("stop box: " + text); }
};
