#include "net/tcp_client.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/login_message.h"
#include "platform/last_error.h"

using platform::kSocketClose;
using platform::kSocketConnect;
using platform::kSocketRead;
using platform::kSocketWrite;

TcpClient::TcpClient(platform::EventLoop& loop)
    : TcpClient([&loop](platform::AsyncSocket::Handler* h) { return platform::NewTcpSocket(loop, h); }) {}

TcpClient::TcpClient(const SocketFactory& make_socket)
    : own_stream_(std::make_unique<BinaryStream>(kStreamInitialSize, kStreamLimit)),
      socket_(make_socket(this)) {
  stream = own_stream_.get();
  stream->owner = this;
}

TcpClient::~TcpClient() { socket_->Close(); }

bool TcpClient::ConnectLoginServer(const char* host, int32_t port, bool blocking) {
  if (state == Connecting || state == Connected) return blocking;
  // Every attempt gets a fresh socket: one whose connect failed cannot be
  // connected again.
  socket_->Close();
  if (!socket_->Create()) return false;
  if (blocking && !socket_->SetBlocking(true)) {
    const int error = platform::GetLastError();
    socket_->Close();
    platform::SetLastError(error);
    return false;
  }
  ++attempt_;
  own_stream_->Reset();  // nothing of an old connection reaches this one
  receive_phase_ = 1;
  state = Connecting;
  if (!socket_->Connect(host, port, kConnectLimitMs)) {
    const int error = platform::GetLastError();
    if (blocking || !platform::IsWouldBlock(error)) {
      Fail(error);
      platform::SetLastError(error);  // for GetError, whatever the page did meanwhile
      return false;
    }
    socket_->Select(kSocketRead | kSocketConnect | kSocketClose);
  }
  bool switched = true;
  if (blocking) {
    switched = socket_->SetBlocking(false);
    state = Connected;
  }
  if (hooks_.start_timer) hooks_.start_timer();
  timer_running_ = true;
  OnTimer();  // the notifications of the new state, without waiting for a tick
  if (blocking && hooks_.blocking_connected) hooks_.blocking_connected();
  return blocking && switched;
}

void TcpClient::DisconnectLoginServer() {
  if (state == Connected) {
    socket_->Close();
    own_stream_->Reset();
    state = Idle;
  }
  if (timer_running_) {
    timer_running_ = false;
    if (hooks_.stop_timer) hooks_.stop_timer();
  }
}

bool TcpClient::RequestLoginMsg(int32_t type, const char* text) {
  if (state != Connected || !stream) return false;
  WriteLoginMessage(*stream, type, text);
  return true;
}

void TcpClient::OnTimer() {
  if (!socket_->IsOpen()) return;
  if (state == Connecting)
    socket_->Select(kSocketRead | kSocketWrite | kSocketConnect | kSocketClose);
  else if (state == Connected)
    socket_->Select(kSocketRead | kSocketWrite | kSocketClose);
}

void TcpClient::NotifySend() {
  if (socket_->IsOpen()) socket_->Select(kSocketWrite);
}

int32_t TcpClient::queued_send_bytes() const { return own_stream_->sendLength; }
int32_t TcpClient::receive_capacity() const { return own_stream_->receiveCapacity; }

void TcpClient::OnMessage() {
  if (!text_) text_.reset(new char[kTextLimit]);
  const char* function = ReadLoginMessage(*own_stream_, &receive_phase_, text_.get(), kTextLimit);
  if (!function) {
    CloseConnection();  // a malformed message ends the connection: "2"
    return;
  }
  if (function == kOnLoginProfile) {
    if (hooks_.on_profile) hooks_.on_profile(std::string_view(text_.get()));
    return;
  }
  // "type,text": the prefix is the type in decimal.
  const char* comma = std::strchr(text_.get(), ',');
  const uint8_t type = uint8_t(std::atoi(text_.get()));
  if (hooks_.on_message) hooks_.on_message(type, std::string_view(comma + 1));
}

void TcpClient::OnConnect(int error) {
  if (state != Connecting) return;
  if (error) return Fail(error);
  state = Connected;
  own_stream_->OnConnected();
  SendEvent(LoginEvent::kConnected);
}

void TcpClient::OnClose(int error) {
  // Once the socket is closed the connection has ended and been reported: a
  // stream failure after a disconnect is not a second event.
  if (!socket_->IsOpen()) return;
  if (error) return Fail(error);
  state = Closed;
  socket_->Close();
  own_stream_->Reset();  // before the event: the page may connect again in it
  own_stream_->OnClosed();
  SendEvent(LoginEvent::kClosed);
}

void TcpClient::Fail(int error) {
  state = Closed;
  socket_->Close();
  own_stream_->Reset();
  platform::SetLastError(error);
  SendEvent(LoginEvent::kFailed);
}

namespace {

// Whether the receive buffer starts with a whole frame, one that a cutting
// pass has yet to deliver.
bool HoldsCompleteFrame(const BinaryStream& s) {
  uint32_t body = 0;
  const uint32_t held = uint32_t(s.receiveLength);
  const uint32_t n = DecodeLength(s.receiveBuffer.get(), std::min<uint32_t>(held, 4), &body);
  return n != 0 && body <= held - n;
}

}  // namespace

void TcpClient::PumpReceive() {
  // A read notification that comes while a delivery runs (a modal box inside
  // it turns the loop) is left to the running pump, which reads on once the
  // delivery has returned; for a connection made meanwhile it pumps again.
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  struct Pumping {
    bool& flag;
    explicit Pumping(bool& f) : flag(f) { flag = true; }
    ~Pumping() { flag = false; }
  } pumping(pumping_);
  do {
    pump_again_ = false;
    ReceiveAvailable();
  } while (pump_again_ && socket_->IsOpen());
}

void TcpClient::ReceiveAvailable() {
  BinaryStream& s = *own_stream_;
  const uint32_t attempt = attempt_;
  // Reads until the socket has nothing more, delivering after each read; ends
  // as soon as this connection has (a delivery may disconnect or reconnect).
  while (socket_->IsOpen() && attempt_ == attempt) {
    if (s.receiveLength == s.receiveCapacity)
      s.GrowReceiveBuffer(int32_t(std::min<int64_t>(int64_t(s.receiveCapacity) * 2, INT32_MAX)));
    const int room = s.receiveCapacity - s.receiveLength;
    // Full at the limit with whole frames still to deliver: a pass is
    // delivering them; the peer has not closed.
    if (room == 0 && HoldsCompleteFrame(s)) return;
    const int n = socket_->Receive(s.receiveBuffer.get() + s.receiveLength, room);
    if (n > 0) {
      s.receiveLength += n;
      s.OnReceived();
      continue;
    }
    // 0: the peer closed, or the buffer is full at its limit.
    if (n < 0 && platform::IsWouldBlock(platform::GetLastError())) return;
    CloseConnection();
    return;
  }
}

void TcpClient::OnSend(int error) {
  BinaryStream& s = *own_stream_;
  int32_t sent = 0;
  while (sent < s.sendLength) {
    const int n = socket_->Send(s.sendBuffer.get() + sent, s.sendLength - sent);
    if (n <= 0) break;  // the rest stays queued for the next write notification
    sent += n;
  }
  s.ConsumeSent(sent);
  if (socket_->IsOpen()) socket_->Select(kSocketRead);
}
