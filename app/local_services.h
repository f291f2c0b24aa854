// Paths, the two settings files, and the process and system services as the
// page sees them, with GetError reading the dispatcher's record of the last
// failed method. Main thread only; settings writes wait until the page's
// script run that made them has returned (see FlushSettings).
#pragma once

#include "bridge/dispatcher.h"
#include "local/code_page.h"
#include "local/settings.h"
#include "platform/event_loop.h"


class LocalServices {
 public:
  // Registers its rows with `dispatcher` for as long as it lives.
  // `places`: where the files are (empty functions ask the system).
  // `dispatcher` and `loop` must outlive it.
  LocalServices(bridge::Dispatcher& dispatcher, platform::EventLoop& loop,
                local::PageSettings::Places places = {});
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;
  // The code page of the settings files' bytes (none: UTF-8).
  void SetCodePage(local::CodePage page) { code_page_ = std::move(page); }

  // Writes the settings that still wait (they do until the page's script run
  // that wrote them has returned); a failure is what GetError reads next.
  void FlushSettings();

 private:
  bridge::Dispatcher& dispatcher_;
  local::PageSettings settings_;
  platform::Timer flush_;
  local::CodePage code_page_;
  bridge::Registration registration_;  // last: its handlers use the rest
};
