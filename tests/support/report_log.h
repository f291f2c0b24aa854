// Test helper: a report sink that delivers through the main thread the way
// the launcher's does (send and wait), and a wait that spins the real loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "transfer/transfer_job.h"

class ReportLog {
 public:
  struct Entry {
    JobReport kind;
    std::string text;
    bool operator==(const Entry& o) const { return kind == o.kind && text == o.text; }
  };

  ReportLog() : dispatch_(std::make_unique<platform::Dispatch>(loop_)), wake_(loop_, [] {}) {
    wake_.StartRepeating(20);  // lets a blocking iteration look at the clock
  }

  ReportSink Sink() {
    return [this, sender = dispatch_->sender()](JobReport kind, const std::string& text) {
      sender.Send([&] { entries.push_back({kind, text}); });
    };
  }
  // What the Part's end does: reports on their way are dropped from now on.
  void CloseDispatch() { dispatch_.reset(); }

  // Spins the main loop until `done()` or the deadline; false on time-out.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.Iterate(true);
    }
    return true;
  }

  size_t Count(JobReport kind) const {
    size_t n = 0;
    for (const auto& e : entries) n += e.kind == kind;
    return n;
  }
  // The texts of `kind` that contain `needle`.
  std::vector<std::string> Texts(JobReport kind, const std::string& needle = "") const {
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.kind == kind && e.text.find(needle) != std::string::npos) out.push_back(e.text);
    return out;
  }

  std::vector<Entry> entries;  // main thread only

 private:
  platform::EventLoop loop_;
  std::unique_ptr<platform::Dispatch> dispatch_;
  platform::Timer wake_;
};
