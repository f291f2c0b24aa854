// The host's method dispatch: each Part registers a handler for its rows of
// the external method table (and the main window for the button commands);
// a page call reaches the handler of its row with arguments checked against
// the row and string arguments in UTF-8 after the locale round trip.
//
// Failures: a handler that fails a method says so with `call.Fail(code)`;
// the dispatcher keeps that code for the page's GetError, and nothing else
// can overwrite it in between. A script error is an exception
// (bridge::ScriptError) that the channel turns into an error in the page.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

  // The method failed with this error code (errno-style, or the resolver's
  // negative code, as platform::Status carries them).
  void Fail(int code) {
    failed_ = true;
    error_ = code;
  }
  // Fails the method when `status` is a failure; returns whether it was ok.
  bool Check(const platform::Status& status) {
    if (!status.ok()) Fail(status.code());
    return status.ok();
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  const std::vector<Value>& args_;
  std::vector<std::string>* converted_;  // null where the locale is UTF-8
  bool failed_ = false;
  int error_ = 0;
};

class Dispatcher {
 public:
  using Handler = std::function<Value(MethodCall& call)>;

  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // `id`: a row of the method table (MethodId) or a button command. A later
  // registration of the same id replaces the earlier one.
  void Register(int id, Handler handler);
  void Unregister(int id);

  // One page call. Throws ScriptError for a call the page should see fail.
  Value Call(int id, const std::vector<Value>& args);

  // The code the page's GetError reads: the last failed method's, or one
  // recorded with an event that told the page of a failure.
  int32_t last_error() const { return last_error_; }
  void RecordError(int code) { last_error_ = code; }

 private:
  std::vector<Handler> handlers_;  // by id
  int32_t last_error_ = 0;
};

}  // namespace bridge
