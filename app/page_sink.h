// What a Part needs of the page: calling one of its functions, and the stop
// box for a script error that escaped an event handler. The main window is
// the real sink; tests record. Main thread only.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/page_functions.h"

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Calls the page function with one UTF-8 text (it passes through the
  // locale's set on the way). True when the function was called. Throws
  // bridge::ScriptError when the function threw.
  virtual bool CallPage(PageFunction function, std::string_view text) = 0;
  // The same for a text the launcher has made valid UTF-8 without NUL
  // itself: a UTF-8 locale's set would give it back as it is, so it is not
  // checked again.
  virtual bool CallPageValid(PageFunction function, std::string_view utf8) { return CallPage(function, utf8); }
  // Shows the stop box with a script error's UTF-8 text.
  virtual void ShowScriptError(const std::string& text) = 0;
};

// Runs an event handler the way the window ran its messages: a script error
// escaping it goes to the stop box and the handler ends.
template <typename F>
void RunEventHandler(PageSink& sink, F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    sink.ShowScriptError(e.what());
  }
}
