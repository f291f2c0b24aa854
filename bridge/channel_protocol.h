// The page channel's messages, defined once for both ends: the host and the
// web-process extension. Plain data and byte codecs; any thread.
//
// A message travels as a 4-byte little-endian length of what follows, then
// kind, id and parent, then the kind's fields. The two ends are strictly
// nested like one call stack across two processes:
//   CALL (page -> host)      a method of the external table with arguments;
//                            answered by RESULT with the same id.
//   INVOKE (host -> page)    a page function and one text; `parent` is the id
//                            of the CALL the host is handling (0 at top level);
//                            answered by INVOKE_RESULT with the same id.
//   HELLO (page -> host)     first message: the token from the start-up data.
//   RUN_ENDED (page -> host) unanswered: the page's loop is idle again, so the
//                            script run that made the CALLs before it has
//                            returned. The host holds its own sources from a
//                            run's first CALL until then, as on the original's
//                            single thread no event could come in mid-run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/method_table.h"

namespace bridge {

// A typed value of a call's argument or result. kNull is the page's null.
struct Value {
  Type type = Type::kNull;
  std::string text;  // kString
  int32_t number = 0;  // kNumber
  bool boolean = false;  // kBool

  static Value Null() { return {}; }
  static Value String(std::string s) { return {Type::kString, std::move(s), 0, false}; }
  static Value Number(int32_t n) { return {Type::kNumber, {}, n, false}; }
  static Value Bool(bool b) { return {Type::kBool, {}, 0, b}; }
  bool operator==(const Value& o) const {
    return type == o.type && text == o.text && number == o.number && boolean == o.boolean;
  }
};

enum class Kind : uint8_t { kHello = 1, kCall, kResult, kInvoke, kInvokeResult, kRunEnded };

enum class InvokeStatus : uint8_t {
  kOk = 0,          // the function ran; `text` is its result as text
  kNoDocument,      // no trusted document in the main frame
  kNoFunction,      // the page has no global function of that name
  kScriptError,     // the function threw; `text` is the error's description
};

struct Message {
  Kind kind = Kind::kCall;
  uint32_t id = 0;
  uint32_t parent = 0;
  // kHello: text is the token.
  // kCall: method, args.
  // kResult: ok; value when ok, else text is the script error.
  // kInvoke: name, text.
  // kInvokeResult: status, text (and `ok` = status == kOk).
  // kRunEnded: nothing more.
  int method = 0;
  std::vector<Value> args;
  bool ok = true;
  Value value;
  std::string name;
  std::string text;
  InvokeStatus status = InvokeStatus::kOk;
};

// Largest message either end sends or accepts (its length field). Neither
// end sends a larger one: the call, result or delivery it would carry fails
// on its own instead. A larger frame that arrives means a broken or hostile
// peer.
constexpr uint32_t kMaxMessageBytes = 1u << 30;

// The length field `m` encodes with: what follows the field.
size_t EncodedLength(const Message& m);
// Appends the framed message to `out`.
void Encode(const Message& m, std::string* out);
// An INVOKE framed up to its text: the `text_size` bytes of the text are
// then sent as they are, without a copy. Returns the length field.
size_t EncodeInvokeHead(uint32_t id, uint32_t parent, std::string_view name, size_t text_size,
                        std::string* out);

// Cuts messages from a byte stream.
class Decoder {
 public:
  explicit Decoder(uint32_t max_message = kMaxMessageBytes) : max_(max_message) {}
  void Feed(const char* data, size_t n) { buffer_.append(data, n); }
  // Takes the next complete message; false when none is complete yet or the
  // stream is broken (then error() is set and stays set).
  bool Next(Message* m);
  const std::string& error() const { return error_; }
  bool empty() const { return buffer_.size() == offset_; }

 private:
  uint32_t max_;
  std::string buffer_;
  size_t offset_ = 0;
  std::string error_;
};

}  // namespace bridge
