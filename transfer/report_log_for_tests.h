// Test helper: a report sink that delivers through the main thread the way
// the launcher's does (send and wait), and a wait that spins the real loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "transfer/down_load_thread.h"

class ReportLog {
 public:
  struct Entry {
    int kind;
    std::string text;
    bool operator==(const Entry& o) const { return kind == o.kind && text == o.text; }
  };

  ReportLog() : wake_([](unsigned) {}) {
    platform::InitMainThread();
    platform::OpenMainDispatch();
    wake_.Set(1, 20);  // lets a blocking iteration look at the clock
  }

  ReportSink Sink() {
    return [this](int kind, const std::string& text) {
      platform::SendToMain([&] { entries.push_back({kind, text}); });
    };
  }

  // Spins the main loop until `done()` or the deadline; false on time-out.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::IterateMainContext(true);
    }
    return true;
  }

  size_t Count(int kind) const {
    size_t n = 0;
    for (const auto& e : entries) n += e.kind == kind;
    return n;
  }
  // The texts of `kind` that contain `needle`.
  std::vector<std::string> Texts(int kind, const std::string& needle = "") const {
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.kind == kind && e.text.find(needle) != std::string::npos) out.push_back(e.text);
    return out;
  }

  std::vector<Entry> entries;  // main thread only

 private:
  platform::WindowTimers wake_;
};
