// Paths, the two settings files, and the process and system services as the
// page sees them, with GetError reading the dispatcher's record of the last
// failed method. Main thread only; nothing is kept between calls.
#pragma once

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
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

 private:
  bridge::Dispatcher& dispatcher_;
  local::PageSettings settings_;
};
