// Paths, the two settings files, and the process and system services as the
// page sees them, with GetError reading the dispatcher's record of the last
// failed method. Main thread only; nothing is kept between calls.
#pragma once

#include "local/code_page.h"
#include "local/settings.h"

namespace bridge {
class Dispatcher;
}
namespace platform {
class EventLoop;
}

class LocalServices {
 public:
  // `places`: where the files are (empty functions ask the system).
  // `dispatcher` and `loop` must outlive it.
  LocalServices(bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                local::PageSettings::Places places = {});
  ~LocalServices();
  // The code page of the settings files' bytes (none: UTF-8).
  void SetCodePage(local::CodePage page) { code_page_ = std::move(page); }
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

 private:
  bridge::Dispatcher& dispatcher_;
  local::PageSettings settings_;
  local::CodePage code_page_;
};
