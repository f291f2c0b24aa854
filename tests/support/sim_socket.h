// A scripted AsyncSocket for tests of code written against that interface.
// It records what its user did (creates, selections, bytes sent) and lets the
// test play the network: the outcome of each call, bytes and closes from the
// peer, and notifications, which it delivers only when their kind is
// selected, as the real socket does. No event loop: everything is
// synchronous, on the calling thread.
#pragma once

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "platform/os/async_socket.h"

namespace platform {

class SimSocket final : public AsyncSocket {
 public:
  explicit SimSocket(Handler* handler) : handler_(handler) {}

  // ---- outcomes of the next calls ----
  int create_error = 0;    // not 0: Create fails with it
  int blocking_error = 0;  // not 0: SetBlocking fails with it
  enum class ConnectOutcome { kPending, kConnected, kFailed };
  ConnectOutcome connect_outcome = ConnectOutcome::kPending;
  int connect_error = ECONNREFUSED;  // for kFailed
  int send_room = INT_MAX;           // bytes sends take before they would block
  int receive_chunk = INT_MAX;       // most bytes one Receive returns

  // ---- what the user did ----
  int creates = 0;
  int connects = 0;  // Connect calls
  int closes = 0;
  bool blocking = false;
  std::string host;
  int32_t port = 0;
  int limit_ms = 0;
  std::vector<unsigned> selections;  // every Select, in order
  unsigned selected() const { return selections.empty() || !open_ ? 0 : selections.back(); }
  std::string sent;
  int receives = 0;  // Receive calls

  // ---- the peer ----
  void PeerSend(const std::string& bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }
  // Once the queued bytes are read, Receive returns 0 (error 0) or fails.
  void PeerClose(int error = 0) {
    peer_closed_ = true;
    peer_error_ = error;
  }
  size_t unread() const { return incoming_.size(); }

  // Delivers the notification `kind` (one SocketEvents value) with `error`
  // when the socket is open and the kind is selected. True when delivered.
  bool Fire(unsigned kind, int error = 0);

  // ---- AsyncSocket ----
  bool Create() override;
  bool SetBlocking(bool on) override;
  bool Connect(const char* to_host, int32_t to_port, int limit) override;
  bool Select(unsigned events) override;
  int Send(const void* data, int count) override;
  int Receive(void* data, int room) override;
  void Close() override;
  bool IsOpen() const override { return open_; }

 private:
  Handler* handler_;
  bool open_ = false;
  std::deque<char> incoming_;
  bool peer_closed_ = false;
  int peer_error_ = 0;
};

}  // namespace platform
