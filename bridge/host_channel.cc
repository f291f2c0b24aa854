#include "bridge/host_channel.h"

#include <unistd.h>

#include <chrono>

#include "bridge/script_error.h"
#include "bridge/trace.h"
#include "platform/event_loop.h"
#include "platform/local_socket.h"

namespace bridge {

struct HostChannel::Pending {
  int fd = -1;
  Decoder in;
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
// A buffer larger than this is given back after its message.
constexpr size_t kKeptBufferBytes = 1 << 20;
}  // namespace

HostChannel::HostChannel(platform::EventLoop& loop, CallHandler handler, uint32_t max_message)
    : loop_(loop), handler_(std::move(handler)), max_message_(max_message), in_(max_message) {}

HostChannel::~HostChannel() {
  run_hold_.reset();
  pending_.clear();
  peer_watch_.reset();
  if (peer_fd_ >= 0) close(peer_fd_);
  listen_watch_.reset();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool HostChannel::Listen(std::string* error) {
  listen_fd_ = platform::ListenPrivate(&address_);
  if (listen_fd_ < 0) {
    *error = "cannot open the page channel";
    return false;
  }
  listen_watch_ = std::make_unique<platform::FdWatch>(
      loop_, listen_fd_, platform::FdWatch::kReadable, [this](unsigned) { OnAccept(); }, kChannelWatch);
  return true;
}

std::vector<std::string> HostChannel::NewPeerInit() {
  std::string token = platform::RandomToken();
  tokens_.insert(token);
  return {address_, token};
}

void HostChannel::OnAccept() {
  for (;;) {
    int fd = platform::AcceptOwnUser(listen_fd_);
    if (fd < 0) return;
    auto p = std::make_unique<Pending>();
    p->fd = fd;
    Pending* raw = p.get();
    p->watch = std::make_unique<platform::FdWatch>(
        loop_, fd, platform::FdWatch::kReadable, [this, raw](unsigned) { OnPendingReadable(raw); },
        kChannelWatch);
    pending_.push_back(std::move(p));
  }
}

void HostChannel::OnPendingReadable(Pending* p) {
  bool alive = platform::ReadSome(p->fd, [p](const char* d, size_t n) { p->in.Feed(d, n); }, 0);
  Message m;
  bool hello = alive && p->in.Next(&m);
  bool accepted = hello && m.kind == Kind::kHello && tokens_.erase(m.text) == 1;
  if (!accepted && alive && !hello && p->in.error().empty()) return;  // wait for the rest
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->get() != p) continue;
    std::unique_ptr<Pending> owned = std::move(*it);
    pending_.erase(it);
    if (!accepted) return;  // a stranger, or a broken hello: closed with `owned`
    DropPeer();
    peer_fd_ = owned->fd;
    owned->fd = -1;
    in_ = std::move(owned->in);
    ++generation_;
    peer_watch_ = std::make_unique<platform::FdWatch>(
        loop_, peer_fd_, platform::FdWatch::kReadable, [this](unsigned) { OnPeerReadable(); }, kChannelWatch);
    const uint64_t gen = generation_;
    if (on_peer) on_peer();
    if (gen == generation_ && !in_.empty()) ProcessTopLevel();
    return;
  }
}

bool HostChannel::WaitForPeer(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (peer_fd_ < 0 && std::chrono::steady_clock::now() < end) loop_.Iterate(false), usleep(1000);
  return peer_fd_ >= 0;
}

void HostChannel::DropPeer() {
  run_hold_.reset();  // a run of a dead page has ended
  if (peer_fd_ < 0) return;
  peer_watch_.reset();
  close(peer_fd_);
  peer_fd_ = -1;
  in_ = Decoder(max_message_);
  ++generation_;
}

bool HostChannel::Send(const Message& m) {
  if (peer_fd_ < 0) return false;
  out_.clear();
  Encode(m, &out_);
  return SendBytes(out_, {});
}

bool HostChannel::SendBytes(std::string_view head, std::string_view tail) {
  const platform::Sink inbox = [this](const char* d, size_t n) { in_.Feed(d, n); };
  const bool sent = platform::WriteAllReading(peer_fd_, head, inbox) &&
                    (tail.empty() || platform::WriteAllReading(peer_fd_, tail, inbox));
  if (out_.capacity() > kKeptBufferBytes) std::string().swap(out_);
  if (sent) return true;
  DropPeer();
  return false;
}

bool HostChannel::ReadPeer() {
  if (peer_fd_ < 0) return false;
  if (platform::ReadSome(peer_fd_, [this](const char* d, size_t n) { in_.Feed(d, n); }, 0)) return true;
  DropPeer();
  return false;
}

void HostChannel::OnPeerReadable() {
  if (!ReadPeer()) return;
  // Inside an Invoke wait, the wait itself takes the messages in order.
  if (waits_ == 0) ProcessTopLevel();
}

void HostChannel::ProcessTopLevel() {
  uint64_t gen = generation_;
  Message m;
  while (peer_fd_ >= 0 && gen == generation_ && in_.Next(&m)) {
    if (m.kind == Kind::kRunEnded) {
      run_hold_.reset();
      continue;
    }
    if (m.kind != Kind::kCall) {
      DropPeer();  // nothing else may arrive unasked
      return;
    }
    HandleCall(m);
  }
  if (!in_.error().empty()) DropPeer();
}

void HostChannel::HandleCall(const Message& call) {
  uint64_t gen = generation_;
  Message r;
  r.kind = Kind::kResult;
  r.id = call.id;
  if (!run_hold_) run_hold_ = std::make_unique<platform::HoldScope>(loop_);
  calls_.push_back(call.id);
  TraceScope trace;
  try {
    r.value = handler_(call.method, call.args);
  } catch (const std::exception& e) {
    r.ok = false;
    r.text = e.what();
  }
  calls_.pop_back();
  if (EncodedLength(r) > max_message_) {
    const Method* method = MethodById(call.method);
    r.ok = false;
    r.text = std::string("the result of ") + (method ? method->name : "the call") + " is too large for the page (" +
             std::to_string(r.value.text.size()) + " bytes)";
    r.value = Value::Null();
  }
  if (TraceEnabled()) trace.Call(call.method, call.args, r.ok ? &r.value : nullptr, r.ok ? nullptr : r.text.c_str());
  if (gen == generation_) Send(r);
}

InvokeStatus HostChannel::Invoke(const std::string& name, std::string_view text, std::string* result) {
  TraceScope trace;
  if (peer_fd_ < 0) {
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kNoDocument, "");
    return InvokeStatus::kNoDocument;
  }
  const uint32_t id = next_id_++;
  // The text goes out from where it is: a large reply is not copied again.
  out_.clear();
  if (EncodeInvokeHead(id, current_call(), name, text.size(), &out_) > max_message_) {
    *result = "the text for " + name + " is too large for the page (" + std::to_string(text.size()) + " bytes)";
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kScriptError, *result);
    return InvokeStatus::kScriptError;
  }
  if (!SendBytes(out_, text)) {
    if (TraceEnabled()) trace.Invoke(name, text, InvokeStatus::kNoDocument, "");
    return InvokeStatus::kNoDocument;
  }
  uint64_t gen = generation_;
  platform::HoldScope hold(loop_);
  ++waits_;
  InvokeStatus status = InvokeStatus::kNoDocument;
  Message m;
  for (;;) {
    if (peer_fd_ < 0 || gen != generation_) break;
    if (in_.Next(&m)) {
      if (m.kind == Kind::kCall) {
        HandleCall(m);
        continue;
      }
      if (m.kind == Kind::kRunEnded) {
        run_hold_.reset();  // this wait's own hold goes on
        continue;
      }
      if (m.kind == Kind::kInvokeResult && m.id == id) {
        status = m.status;
        *result = std::move(m.text);
        break;
      }
      DropPeer();
      break;
    }
    if (!in_.error().empty()) {
      DropPeer();
      break;
    }
    loop_.Iterate(true);
  }
  --waits_;
  if (TraceEnabled()) trace.Invoke(name, text, status, status == InvokeStatus::kOk || status == InvokeStatus::kScriptError ? *result : "");
  // Calls that arrived behind the result would wait for more bytes otherwise.
  if (waits_ == 0 && calls_.empty() && !in_.empty()) {
    std::weak_ptr<bool> alive = alive_;
    // Not behind the hold: what waits may be the RUN_ENDED that lifts it.
    loop_.PostUnheld([this, alive] {
      if (alive.lock() && waits_ == 0 && calls_.empty()) ProcessTopLevel();
    });
  }
  return status;
}

}  // namespace bridge
