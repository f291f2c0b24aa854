// Buffered byte streams between a transport and the code that uses it, and
// the interface through which a stream reports to its owner.
//
// A stream touches no socket: its owner moves bytes between the transport and
// the two buffers. One thread only (the thread that runs the owner's socket
// notifications); no locks.
//
// The two links are not owning. The owner creates the stream and sets both
// (its `stream`, the stream's `owner`); whichever is destroyed first clears
// the other's link.
#pragma once

#include <cstdint>
#include <memory>

namespace net {

class NetworkStream;

class NetworkConnection {
 public:
  NetworkConnection() = default;
  virtual ~NetworkConnection();
  NetworkConnection(const NetworkConnection&) = delete;
  NetworkConnection& operator=(const NetworkConnection&) = delete;

  // A complete frame has been committed to the send buffer.
  virtual void NotifySend() {}
  // The transport has bytes to read: read them into the stream.
  virtual void PumpReceive() {}
  // The stream has failed, or the transport has ended: end the connection.
  virtual void CloseConnection() {}
  virtual void Flush() { NotifySend(); }
  // A complete message waits under the stream's read cursor; read it before
  // returning.
  virtual void OnMessage() = 0;
  // Asked after each delivery of a cutting pass: true ends the pass there.
  // The frames not yet delivered stay held; the next OnReceived delivers
  // them first. So an owner can take turns with other work.
  virtual bool PauseDelivery() { return false; }

  NetworkStream* stream = nullptr;  // the stream this connection owns
};

class NetworkStream {
 public:
  // Both buffers start at `initial_size` bytes and may grow to the larger of
  // `initial_size` and `limit`; they never shrink.
  NetworkStream(int32_t initial_size, int32_t limit);
  virtual ~NetworkStream();
  NetworkStream(const NetworkStream&) = delete;
  NetworkStream& operator=(const NetworkStream&) = delete;

  virtual void OnConnected() {}
  virtual void OnClosed() {}
  // Bytes have been appended to the receive buffer. This plain stream has no
  // framing and discards them.
  virtual void OnReceived() { receiveLength = 0; }

  // Grow to `wanted` bytes (clamped to the limit), keeping every byte of the
  // old buffer. False when already that large or when allocation fails; the
  // buffer is unchanged then.
  bool GrowSendBuffer(int32_t wanted);
  bool GrowReceiveBuffer(int32_t wanted);

  int32_t sendCapacity;
  int32_t receiveCapacity;
  std::unique_ptr<uint8_t[]> sendBuffer;     // committed frames from offset 0, then an open message
  std::unique_ptr<uint8_t[]> receiveBuffer;  // held, unconsumed bytes from offset 0
  int32_t sendLength = 0;
  int32_t receiveLength = 0;
  NetworkConnection* owner = nullptr;
  int32_t capacityLimit;
};

}  // namespace net
