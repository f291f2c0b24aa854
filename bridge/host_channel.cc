#include "bridge/host_channel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bridge/page_session.h"
#include "bridge/script_error.h"
#include "bridge/trace.h"
#include "platform/event_loop.h"
#include "platform/os/last_error.h"
#include "platform/os/local_socket.h"

namespace bridge {

struct HostChannel::Pending {
  int fd = -1;
  std::string hello;  // what it sent so far, never more than a hello
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<platform::FdWatch> watch;
  ~Pending() {
    watch.reset();
    if (fd >= 0) close(fd);
  }
};

namespace {
// The channel is not a host event source: it must run while the host waits on
// the page, and re-enter itself when a page call invokes the page again.
const platform::FdWatch::Options kChannelWatch{false, true};
// A page's next message mostly comes within microseconds (the next call of a
// run, the result of an invoke): it is awaited on the channel alone, without
// a turn of the whole loop, trying for kNextMessageSpinMicros (spinning where
// there is a second CPU), then sleeping up to kNextMessageWaitMs. Whatever
// else the loop serves waits at most that long.
constexpr int kNextMessageSpinMicros = 30;
constexpr int kNextMessageWaitMs = 1;
// ... and the loop still turns at least this often: the sources of lower
// priority than the one that keeps invoking the page (a login flood's, say)
// run only in the turns taken inside a wait.
constexpr auto kLoopTurnInterval = std::chrono::milliseconds(2);
// An invoke's text up to this size is copied behind its head, so that the
// two go out in one write.
constexpr size_t kInlineTextBytes = 64 * 1024;
// A hello's length field at most: kind, id, parent and a token of up to 64.
constexpr uint32_t kMaxHelloLength = 1 + 4 + 4 + 4 + 64;

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
}  // namespace

HostChannel::HostChannel(platform::EventLoop& loop, PageSession& session, CallHandler handler,
                         uint32_t max_message)
    : loop_(loop), session_(session), handler_(std::move(handler)), max_message_(max_message), in_(max_message) {}

HostChannel::~HostChannel() {
  session_.OnPeerLost();
  hello_deadline_.reset();
  accept_pause_.reset();
  pending_.clear();
  peer_watch_.reset();
  if (peer_fd_ >= 0) close(peer_fd_);
  listen_watch_.reset();
  if (listen_fd_ >= 0) close(listen_fd_);
}

platform::Status HostChannel::Listen() {
  platform::StatusOr<int> listening = platform::ListenPrivate(&address_);
  if (!listening.ok()) return listening.status();
  listen_fd_ = *listening;
  // Plumbing of the channel, like its watches: they run while the host is held.
  accept_pause_ = std::make_unique<platform::Timer>(loop_, [this] { SetAccepting(true); }, false);
  hello_deadline_ = std::make_unique<platform::Timer>(loop_, [this] { OnHelloDeadline(); }, false);
  SetAccepting(true);
  return platform::Status::Ok();
}

void HostChannel::SetAccepting(bool on) {
  if (!on) {
    listen_watch_.reset();
  } else if (!listen_watch_ && pending_.size() < kMaxStrangers) {
    listen_watch_ = std::make_unique<platform::FdWatch>(
        loop_, listen_fd_, platform::FdWatch::kReadable, [this](unsigned) { OnAccept(); }, kChannelWatch);
  }
}

StartupData HostChannel::NewPeerInit() {
  StartupData data;
  data.channel_address = address_;
  data.token = platform::RandomToken();
  tokens_.insert(data.token);
  return data;
}

void HostChannel::OnAccept() {
  while (pending_.size() < kMaxStrangers) {
    platform::StatusOr<int> accepted = platform::AcceptOwnUser(listen_fd_);
    const int fd = accepted.value_or(-1);
    if (fd < 0) {
      const int error = accepted.status().code();
      if (error == EPERM) continue;  // someone else's process, closed
      if (OutOfDescriptors(error)) {
        // The connection stays queued; trying again at once would only spin.
        SetAccepting(false);
        accept_pause_->StartOnce(kAcceptPauseMs);
      }
      return;
    }
    auto p = std::make_unique<Pending>();
    p->fd = fd;
    p->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHelloLimitMs);
    Pending* raw = p.get();
    p->watch = std::make_unique<platform::FdWatch>(
        loop_, fd, platform::FdWatch::kReadable, [this, raw](unsigned) { OnPendingReadable(raw); },
        kChannelWatch);
    pending_.push_back(std::move(p));
    if (!hello_deadline_->running()) ArmHelloDeadline();
  }
  SetAccepting(false);  // until a stranger leaves
}

void HostChannel::ClosePending(Pending* p) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->get() == p) {
      pending_.erase(it);
      break;
    }
  if (!accept_pause_->running()) SetAccepting(true);
}

void HostChannel::ArmHelloDeadline() {
  if (pending_.empty()) return hello_deadline_->Stop();
  const auto left = pending_.front()->deadline - std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  hello_deadline_->StartOnce(unsigned(std::max<int64_t>(ms, 0) + 1));
}

void HostChannel::OnHelloDeadline() {
  const auto now = std::chrono::steady_clock::now();
  while (!pending_.empty() && pending_.front()->deadline <= now) {
    Pending* p = pending_.front().get();
    // A hello that came while the loop was busy elsewhere still counts.
    OnPendingReadable(p);
    if (!pending_.empty() && pending_.front().get() == p) ClosePending(p);
  }
  ArmHelloDeadline();
}

void HostChannel::OnPendingReadable(Pending* p) {
  // The length field first, then exactly the rest of the hello: what follows
  // it stays in the socket for the peer's own watch.
  size_t want = 4;
  uint32_t length = 0;
  if (p->hello.size() >= 4) {
    std::memcpy(&length, p->hello.data(), 4);
    want = 4 + length;
  }
  char buf[4 + kMaxHelloLength];
  const long n = platform::ReadUpTo(p->fd, buf, want - p->hello.size());
  if (n == 0) return;
  if (n < 0) return ClosePending(p);
  p->hello.append(buf, size_t(n));
  if (p->hello.size() == 4) {
    std::memcpy(&length, p->hello.data(), 4);
    if (length < 9 || length > kMaxHelloLength) return ClosePending(p);  // not a hello
    return OnPendingReadable(p);  // the rest may be there already
  }
  if (p->hello.size() < want) return;
  Decoder in(kMaxHelloLength);
  in.Feed(p->hello.data(), p->hello.size());
  Message m;
  const bool accepted = in.Next(&m) && m.kind == Kind::kHello && tokens_.erase(m.text) == 1;
  if (!accepted) return ClosePending(p);  // a stranger, or a broken hello
  const int fd = p->fd;
  p->fd = -1;
  ClosePending(p);
  DropPeer();
  peer_fd_ = fd;
  ++generation_;
  peer_watch_ = std::make_unique<platform::FdWatch>(
      loop_, peer_fd_, platform::FdWatch::kReadable, [this](unsigned) { OnPeerReadable(); }, kChannelWatch);
  session_.OnPeer();
}

bool HostChannel::WaitForPeer(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (peer_fd_ < 0 && std::chrono::steady_clock::now() < end) loop_.Iterate(false), usleep(1000);
  return peer_fd_ >= 0;
}

void HostChannel::DropPeer() {
  session_.OnPeerLost();
  if (peer_fd_ < 0) return;
  peer_watch_.reset();
  close(peer_fd_);
  peer_fd_ = -1;
  in_ = Decoder(max_message_);
  if (HoldsLargeBuffer(kept_)) kept_ = Message();  // no run of this peer will end
  ++generation_;
}

bool HostChannel::Send(const Message& m) {
  if (peer_fd_ < 0) return false;
  out_.clear();
  Encode(m, &out_);
  return SendBytes(out_, {});
}

bool HostChannel::SendBytes(std::string_view head, std::string_view tail) {
  const bool sent = platform::WriteAllReading(peer_fd_, head, in_).ok() &&
                    (tail.empty() || platform::WriteAllReading(peer_fd_, tail, in_).ok());
  if (out_.capacity() > kKeptBufferBytes) std::string().swap(out_);
  if (sent) return true;
  DropPeer();
  return false;
}

bool HostChannel::ReadPeer() {
  if (peer_fd_ < 0) return false;
  if (platform::ReadSome(peer_fd_, in_, 0).ok()) return true;
  DropPeer();
  return false;
}

void HostChannel::OnPeerReadable() {
  if (!ReadPeer()) return;
  // Inside an Invoke wait, the wait itself takes the messages in order.
  if (!session_.invoking()) ProcessTopLevel();
}

void HostChannel::TurnLoopIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_turn_ < kLoopTurnInterval) return;
  last_turn_ = now;
  loop_.Iterate(false);
}

bool HostChannel::AwaitNext() {
  if (peer_fd_ < 0 || !session_.may_await_on_channel()) return false;
  const size_t before = in_.buffered();
  if (!platform::ReadSomeSpinning(peer_fd_, in_, kNextMessageSpinMicros, kNextMessageWaitMs).ok()) {
    DropPeer();
    return false;
  }
  return in_.buffered() != before;
}

void HostChannel::ProcessTopLevel() {
  uint64_t gen = generation_;
  // A pass inside this one (from a nested loop) makes its own message.
  Message m = std::move(kept_);
  struct Keep {
    Message& m;
    Message& kept;
    ~Keep() { kept = std::move(m); }
  } keep{m, kept_};
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    while (peer_fd_ >= 0 && gen == generation_ && in_.Next(&m)) {
      if (m.kind == Kind::kRunEnded) {
        session_.OnRunEnded();
        // The run's large buffers go with it.
        in_.Trim();
        if (HoldsLargeBuffer(m)) m = Message();
        continue;
      }
      if (m.kind != Kind::kCall) {
        DropPeer();  // nothing else may arrive unasked
        return;
      }
      HandleCall(m);
    }
    if (!in_.error().empty()) return DropPeer();
    // Inside a page run, its next call or its end is near.
    if (peer_fd_ < 0 || gen != generation_ || !session_.in_run() || session_.invoking()) return;
    if (std::chrono::steady_clock::now() - started > kLoopTurnInterval) return ContinueLater();
    if (!AwaitNext()) return;
  }
}

void HostChannel::ContinueLater() {
  // What was read already waits in the decoder, which no readiness announces.
  if (in_.empty()) return;
  std::weak_ptr<bool> alive = alive_;
  // Not behind the hold: what waits may be the RUN_ENDED that lifts it.
  loop_.PostUnheld([this, alive] {
    if (alive.lock() && session_.depth() == 0) ProcessTopLevel();
  });
}

void HostChannel::HandleCall(const Message& call) {
  uint64_t gen = generation_;
  Message r;
  r.kind = Kind::kResult;
  r.id = call.id;
  TraceScope trace(session_.depth());
  {
    PageSession::CallScope handling(session_, call.id);
    try {
      r.value = handler_(call.method, call.args);
    } catch (const std::exception& e) {
      r.ok = false;
      r.text = e.what();
    }
  }
  if (EncodedLength(r) > max_message_) {
    const Method* method = MethodById(call.method);
    r.ok = false;
    r.text = std::string("the result of ") + (method ? method->name : "the call") + " is too large for the page (" +
             std::to_string(r.value.text.size()) + " bytes)";
    r.value = Value::Null();
  }
  if (TraceEnabled()) trace.Call(call.method, call.args, r.ok ? &r.value : nullptr, r.ok ? nullptr : r.text.c_str());
  if (gen != generation_) return;
  if (r.ok && r.value.type == Type::kString && r.value.text.size() > kInlineTextBytes) {
    // A large text goes out from where it is, as an invoke's does.
    out_.clear();
    EncodeStringResultHead(r.id, r.value.text.size(), &out_);
    if (peer_fd_ >= 0) SendBytes(out_, r.value.text);
    // Mostly the text an invoke read (CallFunction's): the next one is read
    // into the same storage.
    if (r.value.text.capacity() <= kKeptBufferBytes && r.value.text.capacity() > spare_text_.capacity()) {
      r.value.text.clear();
      spare_text_ = std::move(r.value.text);
    }
    return;
  }
  Send(r);
}

InvokeStatus HostChannel::Invoke(const std::string& name, std::string_view text, std::string* result) {
  TraceScope trace(session_.depth());
  if (peer_fd_ < 0) {
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kNoDocument, "");
    return InvokeStatus::kNoDocument;
  }
  const uint32_t id = next_id_++;
  // The text goes out from where it is: a large reply is not copied again.
  out_.clear();
  if (EncodeInvokeHead(id, session_.current_call(), name, text.size(), &out_) > max_message_) {
    *result = "the text for " + name + " is too large for the page (" + std::to_string(text.size()) + " bytes)";
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kScriptError, *result);
    return InvokeStatus::kScriptError;
  }
  // A small text goes in the same write; a large one from where it is.
  const bool small = text.size() <= kInlineTextBytes;
  if (small) out_.append(text);
  if (!SendBytes(out_, small ? std::string_view() : text)) {
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kNoDocument, "");
    return InvokeStatus::kNoDocument;
  }
  uint64_t gen = generation_;
  InvokeStatus status = InvokeStatus::kNoDocument;
  {
    PageSession::InvokeScope waiting(session_);
    Message m;
    m.text = std::move(spare_text_);
    for (;;) {
      if (peer_fd_ < 0 || gen != generation_) break;
      if (in_.Next(&m)) {
        if (m.kind == Kind::kCall) {
          HandleCall(m);
          continue;
        }
        if (m.kind == Kind::kRunEnded) {
          session_.OnRunEnded();  // this wait's own hold goes on
          continue;
        }
        if (m.kind == Kind::kInvokeResult && m.id == id) {
          status = m.status;
          *result = std::move(m.text);
          TurnLoopIfDue();
          break;
        }
        DropPeer();
        break;
      }
      if (!in_.error().empty()) {
        DropPeer();
        break;
      }
      if (!AwaitNext() && peer_fd_ >= 0) {
        loop_.Iterate(true);
        last_turn_ = std::chrono::steady_clock::now();
      }
    }
  }
  if (TraceEnabled()) trace.Invoke(name, text, status, status == InvokeStatus::kOk || status == InvokeStatus::kScriptError ? *result : "");
  // Calls that arrived behind the result would wait for more bytes otherwise.
  if (session_.depth() == 0) ContinueLater();
  return status;
}

}  // namespace bridge
