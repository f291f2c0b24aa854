/*
 * Plays a socket from the fields a test sets, without any descriptor. Failing calls leave their
 * code in SetLastError, and notifications reach the handler only through Fire. Create resets the
 * state of one connection, while counters, sent bytes and scripted outcomes carry over to the
 * next.
 */
#include "tests/support/sim_socket.h"

#include <algorithm>

#include "platform/os/last_error.h"

namespace platform {

// `kind` must be a single event: a combination may pass the selection test but then matches no
// case and returns false.
bool SimSocket::Fire(unsigned kind, int error) {
  if (!open_ || !(selected() & kind)) return false;
  switch (kind) {
    case kSocketConnect: handler_->OnConnect(error); break;
    case kSocketClose: handler_->OnClose(error); break;
    case kSocketRead: handler_->OnReceive(error); break;
    case kSocketWrite: handler_->OnSend(error); break;
    default: return false;
  }
  return true;
}

bool SimSocket::Create() {
  if (open_) {
    SetLastError(EISCONN);
    return false;
  }
  if (create_error) {
    SetLastError(create_error);
    return false;
  }
  ++creates;
  open_ = true;
  blocking = false;
  selections.clear();
  incoming_.clear();
  peer_closed_ = false;
  peer_error_ = 0;
  return true;
}

bool SimSocket::SetBlocking(bool on) {
  if (!open_ || blocking_error) {
    SetLastError(open_ ? blocking_error : EBADF);
    return false;
  }
  blocking = on;
  return true;
}

bool SimSocket::Connect(const char* to_host, int32_t to_port, int limit) {
  ++connects;
  host = to_host ? to_host : "";
  port = to_port;
  limit_ms = limit;
  switch (connect_outcome) {
    case ConnectOutcome::kConnected: return true;
    // Nothing waits here: a blocking socket reports the time-out at once.
    case ConnectOutcome::kPending: SetLastError(blocking ? ETIMEDOUT : EINPROGRESS); return false;
    case ConnectOutcome::kFailed: SetLastError(connect_error); return false;
  }
  return false;
}

bool SimSocket::Select(unsigned events) {
  if (!open_) {
    SetLastError(EBADF);
    return false;
  }
  selections.push_back(events);
  return true;
}

int SimSocket::Send(const void* data, int count) {
  if (!open_) {
    SetLastError(EBADF);
    return -1;
  }
  if (send_room <= 0) {
    SetLastError(EWOULDBLOCK);
    return -1;
  }
  // With room for 4, a send of 10 takes 4; the next fails with EWOULDBLOCK until the test raises
  // send_room.
  const int n = std::min(count, send_room);
  sent.append(static_cast<const char*>(data), size_t(n));
  send_room -= n;
  return n;
}

int SimSocket::Receive(void* data, int room) {
  ++receives;
  if (!open_) {
    SetLastError(EBADF);
    return -1;
  }
  if (room <= 0) return 0;
  if (!incoming_.empty()) {
    // Ten queued bytes, a chunk of 4 and room for 8 arrive as 4, 4 and 2.
    const int n = int(std::min<size_t>({size_t(room), size_t(receive_chunk), incoming_.size()}));
    std::copy_n(incoming_.begin(), n, static_cast<char*>(data));
    incoming_.erase(incoming_.begin(), incoming_.begin() + n);
    return n;
  }
  if (peer_closed_ && peer_error_ == 0) return 0;
  SetLastError(peer_closed_ ? peer_error_ : EWOULDBLOCK);
  return -1;
}

void SimSocket::Close() {
  // Closing again is harmless and not counted.
  if (open_) ++closes;
  open_ = false;
}

}  // namespace platform
