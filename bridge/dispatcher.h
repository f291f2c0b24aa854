// The host's method dispatch: each Part registers handlers for its rows of
// the external method table (and the main window for the button commands)
// and holds the Registration that takes them back when it goes; a page call
// reaches the handler of its row with arguments checked against the row and
// string arguments in UTF-8 after the locale round trip.
//
// Failures: handlers, and the libraries they call, speak platform::Status.
// A handler answers with a Reply, the page's value and the status of what
// the method asked of the system; here, and only here, a failed status
// becomes what the page's GetError reads next, so nothing else can
// overwrite it in between. A script error is an exception
// (bridge::ScriptError) that the channel turns into an error in the page:
// a call that does not match its row, or a page function that threw inside
// the method. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/channel_protocol.h"
#include "platform/status.h"

namespace bridge {

class MethodCall {
 public:
  MethodCall(const std::vector<Value>& args, std::vector<std::string>* converted)
      : args_(args), converted_(converted) {}

  // A string argument as UTF-8; a number; a flag.
  const std::string& str(size_t i) const { return converted_ ? (*converted_)[i] : args_[i].text; }
  int32_t num(size_t i) const { return args_[i].number; }
  bool flag(size_t i) const { return args_[i].boolean; }

 private:
  const std::vector<Value>& args_;
  std::vector<std::string>* converted_;  // null where the locale is UTF-8
};

// What a handler answers: the value the page receives, and the status of
// what the method asked of the system. The value reaches the page even with
// a failed status, as a method may answer and fail both: ReadConfig gives
// its default when the data folder cannot be made, StartApp true whatever
// became of the start.
struct Reply {
  // Answered; nothing failed.
  Reply(Value v) : value(std::move(v)) {}  // NOLINT: a value is an answer
  // A method without a value: null, and how it went.
  Reply(platform::Status s) : status(std::move(s)) {}  // NOLINT: so is a status
  Reply(Value v, platform::Status s) : value(std::move(v)), status(std::move(s)) {}
  // True when `s` is ok, false when it failed, and the status.
  static Reply Whether(platform::Status s) {
    const bool ok = s.ok();
    return Reply(Value::Bool(ok), std::move(s));
  }

  Value value;
  platform::Status status;
};

class Dispatcher;

// The rows one Part answers, for as long as it holds this: when it goes, or
// is assigned over, its rows are taken back and calls to them are script
// errors again. A row that a later registration took over stays with that
// one. Move-only; the dispatcher must outlive it (checked: a dispatcher that
// goes first ends the program). Main thread only.
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept
      : dispatcher_(std::exchange(other.dispatcher_, nullptr)), owner_(other.owner_) {}
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      Release();
      dispatcher_ = std::exchange(other.dispatcher_, nullptr);
      owner_ = other.owner_;
    }
    return *this;
  }
  ~Registration() { Release(); }

 private:
  friend class Dispatcher;
  Registration(Dispatcher* dispatcher, uint64_t owner) : dispatcher_(dispatcher), owner_(owner) {}
  void Release();

  Dispatcher* dispatcher_ = nullptr;  // null when it holds no rows
  uint64_t owner_ = 0;
};

class Dispatcher {
 public:
  using Handler = std::function<Reply(MethodCall& call)>;
  // `id`: a row of the method table (MethodId) or a button command (EventId).
  struct Row {
    int id;
    Handler handler;
  };

  Dispatcher() = default;
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Answers `rows` with their handlers until the registration goes. A row
  // registered before answers with the new handler from now on.
  Registration Register(std::vector<Row> rows);

  // One page call. Throws ScriptError for a call the page should see fail.
  Value Call(int id, const std::vector<Value>& args);

  // The code the page's GetError reads (an errno value or the resolver's
  // negative code, as platform::Status carries them; 0 at first): the last
  // failed method's, or the one recorded here.
  int32_t last_error() const { return last_error_; }
  // A failure that an event told the page of: what GetError reads next
  // (0 when the system named no reason).
  void RecordError(const platform::Status& status) { last_error_ = status.code(); }

 private:
  friend class Registration;
  struct Slot {
    Handler handler;
    uint64_t owner = 0;  // the registration that holds it
  };
  void Release(uint64_t owner);

  std::vector<Slot> slots_;  // by id
  uint64_t last_owner_ = 0;
  int live_registrations_ = 0;
  int32_t last_error_ = 0;
};

inline void Registration::Release() {
  if (Dispatcher* d = std::exchange(dispatcher_, nullptr)) d->Release(owner_);
}

}  // namespace bridge
