// Paths, the two settings files, and the process and system services as the
// page sees them, with GetError reading the dispatcher's record of the last
// failed method. Main thread only; nothing is kept between calls.
#pragma once

#include "bridge/dispatcher.h"
#include "local/settings.h"

namespace platform {
class EventLoop;
}

class LocalServices {
 public:
  // Registers its rows with `dispatcher` for as long as it lives.
  // `places`: where the files are (empty functions ask the system).
  // `dispatcher` and `loop` must outlive it.
  LocalServices(bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                local::PageSettings::Places places = {});
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

 private:
  local::PageSettings settings_;
  bridge::Registration registration_;  // last: its handlers use the rest
};
