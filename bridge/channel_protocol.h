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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/method_table.h"
#include "platform/os/local_socket.h"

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

// Either end's buffers larger than this are given back once the script run
// that used them has ended; smaller ones stay. A page that sends a large
// text mostly sends it again, and a fresh buffer costs its page faults every
// time; a run's calls of the same size reuse one.
constexpr size_t kKeptBufferBytes = size_t(4) << 20;

// Whether `m` holds a text whose storage is above kKeptBufferBytes.
bool HoldsLargeBuffer(const Message& m);

// The length field `m` encodes with: what follows the field.
size_t EncodedLength(const Message& m);
// Appends the framed message to `out`.
void Encode(const Message& m, std::string* out);
// An INVOKE framed up to its text: the `text_size` bytes of the text are
// then sent as they are, without a copy. Returns the length field.
size_t EncodeInvokeHead(uint32_t id, uint32_t parent, std::string_view name, size_t text_size,
                        std::string* out);

// A RESULT carrying a string and an INVOKE_RESULT, framed up to their
// text, as EncodeInvokeHead.
size_t EncodeStringResultHead(uint32_t id, size_t text_size, std::string* out);
size_t EncodeInvokeResultHead(uint32_t id, InvokeStatus status, size_t text_size, std::string* out);

// A growable byte buffer that leaves what it grows by unwritten: a large
// text is written into it once, by its producer, not cleared first.
class Bytes {
 public:
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_.get(), size_}; }
  // `n` more bytes at the end, their contents unset; where they start.
  char* Extend(size_t n);
  // Room for `n` more bytes without changing the size.
  void Reserve(size_t n);
  void Append(const void* p, size_t n);
  void Resize(size_t n) { n <= size_ ? void(size_ = n) : void(Extend(n - size_)); }
  void Clear() { size_ = 0; }
  // Gives the storage back.
  void Release();

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A CALL framed in place, one argument after the other, so that a text goes
// from its source straight into the frame: the head, then exactly `argc`
// arguments, then Finish.
class CallWriter {
 public:
  CallWriter(Bytes* out, uint32_t id, int method, unsigned argc);
  void Number(int32_t n);
  void Bool(bool b);
  void Null();
  void String(std::string_view s);
  // A text written in place: at most `max` bytes from the returned address,
  // then EndString with how many were written.
  char* BeginString(size_t max);
  // More room for the text begun: `written` bytes kept, at most `max` in
  // all; its new address.
  char* GrowString(size_t written, size_t max);
  void EndString(size_t n);
  // Patches the length field; returns it (as EncodedLength would).
  size_t Finish();
  uint32_t id() const { return id_; }

 private:
  Bytes* out_;
  uint32_t id_;
  size_t start_;
  size_t text_ = 0;  // where BeginString's length field is
};

// Cuts messages from a byte stream. Reads go straight into its buffer
// (platform::Inbox); Feed copies bytes in.
class Decoder final : public platform::Inbox {
 public:
  explicit Decoder(uint32_t max_message = kMaxMessageBytes) : max_(max_message) {}
  void Feed(const char* data, size_t n) { buffer_.Append(data, n); }
  // Takes the next complete message; false when none is complete yet or the
  // stream is broken (then error() is set and stays set). Every field of *m
  // is set, its texts written into the storage they have.
  bool Next(Message* m);
  const std::string& error() const { return error_; }
  bool empty() const { return buffer_.size() == offset_; }
  size_t buffered() const { return buffer_.size() - offset_; }
  // Gives a buffer above kKeptBufferBytes back when nothing waits in it.
  void Trim();
  // A RESULT's string of at least `bytes` (0: none) is left where it is:
  // the message's value is a string with empty text, and in_place() views
  // its bytes until the next read into the decoder.
  void LeaveResultsInPlace(size_t bytes) { in_place_min_ = bytes; }
  std::string_view in_place() const { return in_place_; }

  char* Room(size_t* size) override;
  void Wrote(size_t n) override { buffer_.Resize(buffer_.size() + n); }

 private:
  uint32_t max_;
  Bytes buffer_;
  size_t offset_ = 0;
  std::string error_;
  size_t in_place_min_ = 0;
  std::string_view in_place_;
};

}  // namespace bridge
