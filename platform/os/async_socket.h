// An asynchronous TCP client socket (IPv4 and IPv6) with select-style
// notifications, the stand-in for CAsyncSocket / AsyncSelect.
//
// Main thread only: notifications arrive on the main context as calls of the
// handler, and obey the event loop's hold. One socket object may carry many
// connections one after another: Close, then Create again.
//
// Failed calls set the calling thread's last error (platform/os/last_error.h)
// from errno; a host name that cannot be resolved sets the resolver's error
// (a negative EAI_* code). IsWouldBlock tells a pending connect or an empty
// receive from a real failure.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Notification kinds for Select; each Select replaces the previous set.
enum SocketEvents : unsigned {
  kSocketRead = 1,      // data waits (again after each Receive)
  kSocketWrite = 2,     // once after selecting while the socket can take data,
                        // and again after a send that would block
  kSocketConnect = 16,  // the connect attempt ended; carries its error code
  kSocketClose = 32,    // the peer closed (0) or the connection broke (error)
};

bool IsWouldBlock(int error);

class AsyncSocket {
 public:
  // Notifications; `error` is 0 or the errno-style code of the failure. A
  // handler may close, re-create or select on the socket that calls it.
  class Handler {
   public:
    virtual void OnConnect(int error) = 0;
    virtual void OnClose(int error) = 0;
    virtual void OnReceive(int error) = 0;
    virtual void OnSend(int error) = 0;

   protected:
    ~Handler() = default;
  };

  virtual ~AsyncSocket() = default;

  // A new non-blocking socket with nothing selected. False when one is open.
  virtual bool Create() = 0;
  virtual bool SetBlocking(bool blocking) = 0;
  // `host` is an IPv4 or IPv6 address ("::1" or "[::1]") or a host name,
  // resolved on a thread of its own (the caller never waits on a name
  // server); its addresses are tried in the resolver's order, the families
  // interleaved, each next one 250 ms after the last began (or at once when
  // it failed), the first to connect winning. The low 16 bits of `port` are
  // used. Non-blocking: false with a would-block error while the attempt
  // goes on (a literal address that fails at once fails here); its end
  // arrives as OnConnect, with the resolver's code for a name that did not
  // resolve and ETIMEDOUT after `limit_ms`, which covers the resolution.
  // Blocking: returns when connected, or false after a failure or
  // `limit_ms`, resolution included.
  virtual bool Connect(const char* host, int32_t port, int limit_ms) = 0;
  virtual bool Select(unsigned events) = 0;
  // Bytes taken, or -1.
  virtual int Send(const void* data, int count) = 0;
  // Bytes read; 0 when the peer has closed (or `room` is 0); -1 on failure.
  virtual int Receive(void* data, int room) = 0;
  // No notification follows a close.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

class EventLoop;
// The real socket on the loop. `loop` and `handler` must outlive it.
std::unique_ptr<AsyncSocket> NewTcpSocket(EventLoop& loop, AsyncSocket::Handler* handler);

}  // namespace platform
