#include "bridge/page_endpoint.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/os/local_socket.h"

namespace bridge {
namespace {
// Most answers come within a few tens of microseconds; waiting for them
// awake is cheaper than a sleep and a wake-up.
constexpr int kSpinMicros = 60;
// The host's next delivery mostly follows its last at once: it is awaited
// on the channel alone this long (spinning where there is a second CPU,
// yielding where there is none), never sleeping there, so that the page's
// loop loses no time to deliveries that come seldom; and for up to
// kServeSlice at a time, after which the page's own loop takes its turn.
constexpr int kNextSpinMicros = 30;
constexpr auto kServeSlice = std::chrono::milliseconds(2);
// A result's text up to this size is copied behind its head, so that the
// two go out in one write.
constexpr size_t kInlineTextBytes = 64 * 1024;
}  // namespace

PageEndpoint::PageEndpoint(int fd, RunFunction run, uint32_t max_message)
    : fd_(fd), run_(std::move(run)), max_message_(max_message), in_(max_message) {}

PageEndpoint::~PageEndpoint() {
  if (fd_ >= 0) close(fd_);
}

void PageEndpoint::Fail() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool PageEndpoint::Send(const Message& m) {
  if (fd_ < 0) return false;
  out_.clear();
  Encode(m, &out_);
  const bool sent = Write(out_);
  if (out_.capacity() > kKeptBufferBytes) std::string().swap(out_);
  return sent;
}

bool PageEndpoint::Write(std::string_view frame) {
  if (platform::WriteAllReading(fd_, frame, in_).ok()) return true;
  Fail();
  return false;
}

bool PageEndpoint::SendHello(const std::string& token) {
  Message m;
  m.kind = Kind::kHello;
  m.text = token;
  return Send(m);
}

void PageEndpoint::Serve(const Message& invoke) {
  ++serving_;
  Outcome o = run_(invoke.name, invoke.text);
  --serving_;
  Message r;
  r.kind = Kind::kInvokeResult;
  r.id = invoke.id;
  r.status = o.status;
  r.text = std::move(o.text);
  if (EncodedLength(r) > max_message_) {
    r.status = InvokeStatus::kScriptError;
    r.text = "the result of " + invoke.name + " is too large for the launcher (" + std::to_string(r.text.size()) +
             " bytes)";
  }
  if (r.text.size() <= kInlineTextBytes || fd_ < 0) {
    Send(r);
    return;
  }
  // A large text goes out from where it is, behind its head.
  out_.clear();
  EncodeInvokeResultHead(r.id, r.status, r.text.size(), &out_);
  if (Write(out_)) Write(r.text);
  if (r.text.capacity() <= kKeptBufferBytes && r.text.capacity() > spare_.capacity()) {
    r.text.clear();
    spare_ = std::move(r.text);
  }
}

bool PageEndpoint::Handle(const Message& m) {
  if (m.kind != Kind::kInvoke) return false;
  bool nested = std::find(stack_.begin(), stack_.end(), m.parent) != stack_.end();
  if (nested || stack_.empty()) {
    Serve(m);
  } else {
    deferred_.push_back(m);
    if (on_deferred) on_deferred();
  }
  return true;
}

bool PageEndpoint::SendRunEnded() {
  // The run is over: its large buffers go.
  if (call_out_.capacity() > kKeptBufferBytes) call_out_.Release();
  in_.Trim();
  if (HoldsLargeBuffer(kept_result_)) kept_result_ = Message();
  if (HoldsLargeBuffer(kept_in_)) kept_in_ = Message();
  Message m;
  m.kind = Kind::kRunEnded;
  return Send(m);
}

bool PageEndpoint::Call(int method, const std::vector<Value>& args, Message* result) {
  CallWriter call = StartCall(method, unsigned(args.size()));
  for (const Value& v : args) {
    switch (v.type) {
      case Type::kString: call.String(v.text); break;
      case Type::kNumber: call.Number(v.number); break;
      case Type::kBool: call.Bool(v.boolean); break;
      case Type::kNull: call.Null(); break;
    }
  }
  return FinishCall(call, result);
}

CallWriter PageEndpoint::StartCall(int method, unsigned argc) {
  call_out_.Clear();
  return CallWriter(&call_out_, next_id_++, method, argc);
}

bool PageEndpoint::FinishCall(CallWriter& writer, Message* result) {
  const uint32_t id = writer.id();
  const size_t length = writer.Finish();
  if (length > max_message_) {
    call_out_.Release();
    *result = Message();
    result->kind = Kind::kResult;
    result->id = id;
    result->ok = false;
    result->text = "the arguments are too large for the launcher (" + std::to_string(length) + " bytes)";
    return true;
  }
  if (fd_ < 0) return false;
  if (!Write(call_out_.view())) return false;
  stack_.push_back(id);
  Message m = std::move(kept_result_);
  for (;;) {
    while (fd_ >= 0 && in_.Next(&m)) {
      if (m.kind == Kind::kResult && m.id == id) {
        stack_.pop_back();
        *result = std::move(m);
        // An INVOKE read together with the RESULT waits in the decoder, and
        // no readiness of the fd will announce it: serve it once idle.
        if (stack_.empty() && !in_.empty() && on_deferred) on_deferred();
        return true;
      }
      if (!Handle(m)) Fail();
    }
    if (fd_ < 0 || !in_.error().empty() || !platform::ReadSomeSpinning(fd_, in_, kSpinMicros).ok()) {
      Fail();
      stack_.pop_back();
      return false;
    }
  }
}

bool PageEndpoint::OnReadable() {
  if (fd_ < 0) return false;
  if (!platform::ReadSome(fd_, in_, 0).ok()) {
    Fail();
    return false;
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    RunDeferred();
    if (fd_ < 0 || !stack_.empty()) break;
    if (std::chrono::steady_clock::now() - started > kServeSlice) {
      if (on_slice_ended) on_slice_ended();
      // What was read already waits in the decoder, which no readiness announces.
      else if (!in_.empty() && on_deferred) on_deferred();
      break;
    }
    const size_t before = in_.buffered();
    if (!platform::ReadSomeSpinning(fd_, in_, kNextSpinMicros, 0).ok()) {
      Fail();
      break;
    }
    if (in_.buffered() == before) break;
  }
  return fd_ >= 0;
}

void PageEndpoint::RunDeferred() {
  // A pass inside this one (from a nested loop) makes its own message.
  Message m = std::move(kept_in_);
  struct Keep {
    Message& m;
    Message& kept;
    ~Keep() { kept = std::move(m); }
  } keep{m, kept_in_};
  for (;;) {
    while (stack_.empty() && !deferred_.empty() && fd_ >= 0) {
      Message d = std::move(deferred_.front());
      deferred_.pop_front();
      Serve(d);
    }
    // Then what was read while writing or behind a RESULT.
    if (fd_ < 0 || !stack_.empty() || !in_.Next(&m)) break;
    if (!Handle(m)) Fail();
  }
  if (!in_.error().empty()) Fail();
}

}  // namespace bridge
