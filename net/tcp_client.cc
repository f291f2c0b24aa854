#include "net/tcp_client.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/event_loop.h"
#include "platform/os/last_error.h"

namespace net {

using platform::kSocketClose;
using platform::kSocketConnect;
using platform::kSocketRead;
using platform::kSocketWrite;

TcpClient::TcpClient(platform::EventLoop& loop)
    : TcpClient([&loop](platform::AsyncSocket::Handler* h) { return platform::NewTcpSocket(loop, h); }, &loop) {}

TcpClient::TcpClient(const SocketFactory& make_socket, platform::EventLoop* loop)
    : own_stream_(std::make_unique<BinaryStream>(kStreamInitialSize, kStreamLimit)),
      socket_(make_socket(this)) {
  stream = own_stream_.get();
  stream->owner = this;
  loop_ = loop;
}

TcpClient::~TcpClient() { socket_->Close(); }

const char* CloseCauseText(CloseCause cause) {
  switch (cause) {
    case CloseCause::kByServer: return "closed by the server";
    case CloseCause::kFrameTooLarge: return "a frame from the server larger than the 512 KiB limit";
    case CloseCause::kMalformed: return "a frame or message from the server that could not be read";
    case CloseCause::kUnsendable: return "a message too large to send";
    case CloseCause::kNone: break;
  }
  return "closed";
}

bool TcpClient::ConnectLoginServer(const char* host, int32_t port, bool blocking) {
  last_error_ = 0;
  close_cause_ = CloseCause::kNone;
  if (state_ == LoginServerState::kConnecting || state_ == LoginServerState::kConnected) return blocking;
  // Every attempt gets a fresh socket: one whose connect failed cannot be
  // connected again.
  socket_->Close();
  if (!socket_->Create()) {
    last_error_ = platform::GetLastError();
    return false;
  }
  if (blocking && !socket_->SetBlocking(true)) {
    last_error_ = platform::GetLastError();
    socket_->Close();
    platform::SetLastError(last_error_);
    return false;
  }
  ++attempt_;
  StopResume();
  own_stream_->Reset();  // nothing of an old connection reaches this one
  receive_phase_ = ReceivePhase::kProfile;
  state_ = LoginServerState::kConnecting;
  if (!socket_->Connect(host, port, kConnectLimitMs)) {
    const int error = platform::GetLastError();
    if (blocking || !platform::IsWouldBlock(error)) {
      Fail(error);
      last_error_ = error;  // whatever the page did in the event
      platform::SetLastError(error);
      return false;
    }
    last_error_ = error;  // pending: the socket's would-block code
    socket_->Select(kSocketRead | kSocketConnect | kSocketClose);
  }
  bool switched = true;
  if (blocking) {
    switched = socket_->SetBlocking(false);
    state_ = LoginServerState::kConnected;
  }
  if (hooks_.start_timer) hooks_.start_timer();
  timer_running_ = true;
  OnTimer();  // the notifications of the new state, without waiting for a tick
  if (blocking && hooks_.blocking_connected) hooks_.blocking_connected();
  return blocking && switched;
}

void TcpClient::DisconnectLoginServer() {
  if (state_ == LoginServerState::kConnected) {
    socket_->Close();
    StopResume();
    own_stream_->Reset();
    state_ = LoginServerState::kIdle;
  }
  if (timer_running_) {
    timer_running_ = false;
    if (hooks_.stop_timer) hooks_.stop_timer();
  }
}

bool TcpClient::RequestLoginMsg(int32_t type, const char* text) {
  if (state_ != LoginServerState::kConnected || !stream) return false;
  sending_ = true;
  WriteLoginMessage(*own_stream_, type, text);
  sending_ = false;
  // Out at once where the socket takes it; what it does not take waits for
  // the next write notification.
  SendQueued();
  return true;
}

void TcpClient::SendQueued() {
  BinaryStream& s = *own_stream_;
  int32_t sent = 0;
  while (sent < s.sendLength) {
    const int n = socket_->Send(s.sendBuffer.get() + sent, s.sendLength - sent);
    if (n <= 0) break;
    sent += n;
  }
  s.ConsumeSent(sent);
}

void TcpClient::OnTimer() {
  if (!socket_->IsOpen()) return;
  if (state_ == LoginServerState::kConnecting)
    socket_->Select(kSocketRead | kSocketWrite | kSocketConnect | kSocketClose);
  else if (state_ == LoginServerState::kConnected)
    socket_->Select(kSocketRead | kSocketWrite | kSocketClose);
}

void TcpClient::NotifySend() {
  if (socket_->IsOpen()) socket_->Select(kSocketWrite);
}

int32_t TcpClient::queued_send_bytes() const { return own_stream_->sendLength; }
int32_t TcpClient::receive_capacity() const { return own_stream_->receiveCapacity; }

void TcpClient::OnMessage() {
  // The text stays where it came: the receive buffer is neither read into
  // nor moved until the delivery returns (a nested read notification waits).
  const std::optional<ServerMessage> m = ReadLoginMessageInPlace(*own_stream_, &receive_phase_, kTextLimit);
  if (!m) {
    close_cause_ = CloseCause::kMalformed;
    CloseConnection();  // a malformed message ends the connection: "2"
    return;
  }
  if (m->profile) {
    if (hooks_.on_profile) hooks_.on_profile(m->text);
  } else {
    if (hooks_.on_message) hooks_.on_message(m->type, m->text);
  }
}

void TcpClient::OnConnect(int error) {
  if (state_ != LoginServerState::kConnecting) return;
  if (error) return Fail(error);
  state_ = LoginServerState::kConnected;
  own_stream_->OnConnected();
  SendEvent(LoginEvent::kConnected);
}

void TcpClient::OnClose(int error) {
  // An orderly close while messages wait for their turn: they come first,
  // and the receive that finds the end then ends the connection.
  if (error == 0 && resume_pending_) return;
  if (error == 0 && close_cause_ == CloseCause::kNone) close_cause_ = CloseCause::kByServer;
  EndConnection(error);
}

void TcpClient::EndConnection(int error) {
  // Once the socket is closed the connection has ended and been reported: a
  // stream failure after a disconnect is not a second event.
  if (!socket_->IsOpen()) return;
  if (error) return Fail(error);
  state_ = LoginServerState::kClosed;
  socket_->Close();
  StopResume();
  own_stream_->Reset();  // before the event: the page may connect again in it
  own_stream_->OnClosed();
  SendEvent(LoginEvent::kClosed);
  close_cause_ = CloseCause::kNone;
}

void TcpClient::Fail(int error) {
  state_ = LoginServerState::kClosed;
  socket_->Close();
  StopResume();
  own_stream_->Reset();
  last_error_ = error;
  platform::SetLastError(error);
  SendEvent(LoginEvent::kFailed);
}

void TcpClient::StopResume() {
  resume_pending_ = false;
  ++resume_seq_;
}

bool TcpClient::PauseDelivery() {
  if (!loop_) return false;
  batch_spent_ = --batch_left_ <= 0 || std::chrono::steady_clock::now() >= batch_end_;
  return batch_spent_;
}

void TcpClient::PumpReceive() {
  // A read notification inside a delivery (a box's nested loop), or while
  // the rest of a batch waits for its turn: the running or the next turn
  // reads. Reading here would only fill the buffer behind the page's back.
  if (pumping_ || resume_pending_) return;
  BinaryStream& s = *own_stream_;
  const uint32_t attempt = attempt_;
  pumping_ = true;
  batch_left_ = kBatchMessages;
  batch_end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBatchMs);
  batch_spent_ = false;
  const auto live = [&] { return socket_->IsOpen() && attempt_ == attempt; };
  // What the last turn left goes first; then reads until the socket has
  // nothing more, delivering after each read, until the turn is spent. Ends
  // as soon as this connection has (a delivery may disconnect or reconnect).
  if (s.HasFrame()) s.OnReceived();
  while (live() && !batch_spent_) {
    if (s.receiveLength == s.receiveCapacity)
      s.GrowReceiveBuffer(int32_t(std::min<int64_t>(int64_t(s.receiveCapacity) * 2, INT32_MAX)));
    const int room = s.receiveCapacity - s.receiveLength;
    const int n = socket_->Receive(s.receiveBuffer.get() + s.receiveLength, room);
    if (n > 0) {
      s.receiveLength += n;
      s.OnReceived();
      continue;
    }
    pumping_ = false;
    // 0: the peer closed, or the buffer is full at its limit.
    if (n < 0 && platform::IsWouldBlock(platform::GetLastError())) return;
    close_cause_ = room == 0 ? CloseCause::kFrameTooLarge : CloseCause::kByServer;
    CloseConnection();
    return;
  }
  pumping_ = false;
  if (live() && batch_spent_) {
    resume_pending_ = true;
    const uint64_t seq = ++resume_seq_;
    std::weak_ptr<char> alive = alive_;
    loop_->Post([this, alive, seq] {
      if (!alive.lock() || seq != resume_seq_ || !resume_pending_) return;
      resume_pending_ = false;
      if (state_ == LoginServerState::kConnected && socket_->IsOpen()) PumpReceive();
    });
  }
}

void TcpClient::OnSend(int error) {
  SendQueued();  // the rest stays queued for the next write notification
  if (socket_->IsOpen()) socket_->Select(kSocketRead);
}

}  // namespace net
