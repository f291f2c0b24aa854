// Length-framed messages over a NetworkStream.
//
// On the wire each message is a frame: a base-128 length field of one to four
// bytes (low seven bits first, bit 7 set on every byte but the last) and then
// that many body bytes. Outgoing messages are built in place behind the
// committed frames, with four bytes reserved for the length field; incoming
// frames are cut out of the receive buffer and handed to the owner one at a
// time. One thread only, like NetworkStream.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/network_stream.h"

namespace net {

// The largest body a length field can carry.
constexpr uint32_t kMaxFrameBody = 0x0FFFFFFF;

// Writes the shortest length field for `value` into `out` (at most `room`
// bytes). Returns its size, or 0 when `value` is 0, above kMaxFrameBody, or
// does not fit.
uint32_t EncodeLength(uint32_t value, uint8_t* out, uint32_t room);
// Reads a length field from the first `available` bytes of `data`. Returns
// its size, or 0 when the field is incomplete or longer than four bytes.
// Forms that are not the shortest are accepted (80 00 reads as 0).
uint32_t DecodeLength(const uint8_t* data, uint32_t available, uint32_t* value);

class BinaryStream : public NetworkStream {
 public:
  static constexpr int32_t kNone = -1;  // the null cursor

  using NetworkStream::NetworkStream;

  // Cuts every complete frame held and calls DeliverMessage for each, in
  // order, then moves what is left to the front. A call made while a pass is
  // running (from inside a delivery) returns at once: the running pass
  // re-reads the held length after each delivery and cuts those bytes too.
  // The owner may end a pass early (PauseDelivery); what it did not deliver
  // stays held.
  void OnReceived() override;
  // Whether what is held starts with a complete frame (or a broken length
  // field): something OnReceived would act on without more bytes.
  bool HasFrame() const;

  // Opens a message (starting over if one is open). When the send buffer has
  // no room even for the length field, the message is abandoned at once.
  virtual void BeginMessage();
  // Commits the open message as a frame and calls the owner's NotifySend. With
  // no open message, an empty body or one too long to frame, nothing is
  // committed and the owner's CloseConnection is called.
  virtual void EndMessage();
  // Appends to the open message, growing the buffer as needed; bytes that do
  // not fit abandon the message. Does nothing when no message is open.
  virtual void Write(const void* data, int32_t count);
  virtual void DeliverMessage();

  // The least significant byte of `value`.
  void WriteByte(int32_t value);
  // A 32-bit little-endian length, then the bytes without the terminating
  // zero; null writes the length 0.
  void WriteString(const char* text);

  // Reads of the message being delivered; they never pass the end of its body.
  // False when no byte is left.
  bool ReadByte(uint8_t* out);
  // A 32-bit little-endian length T, then T bytes into `dest` followed by a
  // zero. Returns T, or -1 (with `dest` empty when `capacity` > 0) when T is
  // negative, the text reaches past the body, or T + 1 exceeds `capacity`.
  int32_t ReadString(char* dest, int32_t capacity);
  // The same checks, without the copy: *text views the T bytes where they
  // are, in the receive buffer, valid until the delivery returns.
  int32_t ReadStringView(std::string_view* text, int32_t capacity);

  // Empties both buffers, abandons an open message and ends a cutting pass
  // that is delivering at the moment (it delivers nothing more). For a new
  // connection, so nothing of an old one reaches it.
  void Reset();
  // Removes `count` sent bytes from the front of the committed frames.
  void ConsumeSent(int32_t count);

  bool MessageOpen() const { return writeCursor != kNone; }

  // Offsets into sendBuffer / receiveBuffer: the buffers may be reallocated
  // while a message is open or being delivered.
  int32_t writeCursor = kNone;
  int32_t readCursor = 0;
  int32_t readEnd = 0;

 private:
  bool cutting_ = false;     // an OnReceived pass is running
  uint32_t generation_ = 0;  // bumped by Reset
};

}  // namespace net
