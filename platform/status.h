// What a platform call gives back: ok, or a failure with a code and a short
// text; StatusOr<T> is a value or such a failure. Failures travel back to the
// caller this way only, never through per-thread state, so that no later call
// can overwrite the reason of an earlier one; whoever answers the page decides
// which code it sees.
//
// Codes: an errno value (EACCES, ENOENT, ...), or the resolver's negative
// EAI_* code. 0 is ok and nothing else.
//
// Plain values: any thread; copy them freely. Header only, so the web-process
// extension can use it without the rest of platform/.
#pragma once

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  static Status Ok() { return Status(); }
  // The failure of `what` ("open config.ini") for the reason errno holds now.
  static Status FromErrno(const char* what) { return Error(errno, what); }
  static Status FromErrno(const std::string& what) { return Error(errno, what); }
  // A failure of `what` with `code`. A code of 0 becomes EIO: a failure
  // never reads as ok.
  static Status Error(int code, std::string what) {
    Status s;
    s.code_ = code ? code : EIO;
    s.message_ = std::move(what);
    s.message_ += ": ";
    s.message_ += Reason(s.code_);
    return s;
  }

  // A failure with `code` whose `text` already says why (no errno reason
  // added), for failures the system names no reason for.
  static Status Failure(int code, std::string text) {
    Status s;
    s.code_ = code ? code : EIO;
    s.message_ = std::move(text);
    return s;
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // "what: reason"; empty when ok.
  const std::string& message() const { return message_; }
  // Says at the call that a failure is of no concern there.
  void IgnoreError() const {}

 private:
  static std::string Reason(int code) {
    if (code < 0) return gai_strerror(code);
    char buf[128];
    // The GNU strerror_r, which may return a text of its own instead of buf.
    return strerror_r(code, buf, sizeof buf);
  }

  int code_ = 0;
  std::string message_;
};

// A value, or the failure that left none.
template <class T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: a value converts
  // A failure; an ok status here is a mistake of the caller and reads as
  // EINVAL.
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT: so does a failure
    if (status_.ok()) status_ = Status::Error(EINVAL, "StatusOr without a value");
  }

  bool ok() const { return value_.has_value(); }
  // Ok when there is a value.
  const Status& status() const { return status_; }

  // The value; there must be one (checked: a missing one ends the program).
  const T& value() const& { return Checked(), *value_; }
  T& value() & { return Checked(), *value_; }
  T&& value() && { return Checked(), std::move(*value_); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  // The value, or `fallback` after a failure.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : T(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*value_) : T(std::forward<U>(fallback));
  }

 private:
  void Checked() const {
    if (ok()) return;
    std::fprintf(stderr, "value of a failed StatusOr: %s\n", status_.message().c_str());
    std::abort();
  }

  Status status_;
  std::optional<T> value_;
};

}  // namespace platform
