// The page's end of the page channel, used by the web-process extension.
// Single-threaded: the web process's main thread.
//
// A CALL blocks until its RESULT arrives. While it waits, an INVOKE whose
// parent is one of this end's outstanding CALLs runs at once (a page function
// called from inside a method); a top-level INVOKE (parent 0) is deferred and
// runs when no CALL is outstanding, so the two ends never wait on each other.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel_protocol.h"

namespace bridge {

class PageEndpoint {
 public:
  struct Outcome {
    InvokeStatus status;
    std::string text;
  };
  using RunFunction = std::function<Outcome(const std::string& name, const std::string& text)>;

  // Takes ownership of the connected, non-blocking fd. A call or a result
  // that would not fit in `max_message` fails on its own, never sent.
  PageEndpoint(int fd, RunFunction run, uint32_t max_message = kMaxMessageBytes);
  ~PageEndpoint();
  PageEndpoint(const PageEndpoint&) = delete;
  PageEndpoint& operator=(const PageEndpoint&) = delete;

  bool SendHello(const std::string& token);
  // Tells the host that the script run of the last CALLs has returned; the
  // owner sends it once its loop is idle after a CALL.
  bool SendRunEnded();
  // Calls method `method`; false when the host is gone (then *result is unset).
  bool Call(int method, const std::vector<Value>& args, Message* result);
  // The same, with the arguments written straight into the frame: StartCall,
  // then exactly `argc` arguments through the writer, then FinishCall.
  CallWriter StartCall(int method, unsigned argc);
  bool FinishCall(CallWriter& call, Message* result);
  // Hands a result back once read: the next call's result is written into
  // its storage until the run ends.
  void Recycle(Message&& result) { kept_result_ = std::move(result); }
  // A string result of at least `bytes` is left in the channel's buffer:
  // read it with ResultText before anything else uses the channel.
  void LeaveResultsInPlace(size_t bytes) { in_.LeaveResultsInPlace(bytes); }
  std::string_view ResultText(const Message& result) const {
    return result.value.text.empty() ? in_.in_place() : std::string_view(result.value.text);
  }
  // Storage for a page function's result text, empty: the last large one
  // sent (at most kKeptBufferBytes), so that the next of its size needs no
  // new buffer.
  std::string TakeSpare() { return std::move(spare_); }
  // The page is idle and the fd is readable: serve what arrived.
  // False when the host is gone.
  bool OnReadable();
  // Runs deferred INVOKEs; only does so when no CALL is outstanding.
  void RunDeferred();
  bool has_deferred() const { return !deferred_.empty(); }
  // A page function the host invoked is running: a call it makes belongs to
  // the host's wait, which needs no RUN_ENDED.
  bool serving() const { return serving_ > 0; }
  bool alive() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Called when an INVOKE was deferred: the owner arranges for RunDeferred
  // once the page is idle again.
  std::function<void()> on_deferred;
  // Called when OnReadable has served deliveries for a whole slice and more
  // may wait: the owner lets the rest of its loop run (sources of lower
  // priority too) before it calls OnReadable again.
  std::function<void()> on_slice_ended;

 private:
  bool Send(const Message& m);
  // Writes a whole frame; on failure the channel is closed.
  bool Write(std::string_view frame);
  void Serve(const Message& invoke);
  // Handles one message that arrived; false on a protocol fault.
  bool Handle(const Message& m);
  void Fail();

  int fd_;
  RunFunction run_;
  uint32_t max_message_;
  Decoder in_;
  std::vector<uint32_t> stack_;  // outstanding CALL ids, innermost last
  std::deque<Message> deferred_;
  uint32_t next_id_ = 1;
  int serving_ = 0;  // INVOKEs being run, nested
  std::string out_;
  Bytes call_out_;  // the CALL being written
  // Messages whose texts' storage the next of their kind is written into;
  // empty while a call or a pass over deliveries uses them.
  Message kept_result_;
  Message kept_in_;
  std::string spare_;
};

}  // namespace bridge
