#include "net/binary_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace net {

uint32_t EncodeLength(uint32_t value, uint8_t* out, uint32_t room) {
  if (value > kMaxFrameBody) return 0;
  uint32_t i = 0;
  while (i < room && value != 0) {
    // For 300 the first byte is 0x2C with bit 7 set, 0xAC, and the remaining 2 gives 0x02. If room
    // runs out, value is still nonzero and the result is 0, though out was partly written.
    out[i++] = uint8_t((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
    value >>= 7;
  }
  return value == 0 ? i : 0;
}

uint32_t DecodeLength(const uint8_t* data, uint32_t available, uint32_t* value) {
  *value = 0;
  for (uint32_t i = 0; i < available; ++i) {
    if (i == 4) return 0;
    *value |= uint32_t(data[i] & 0x7F) << (7 * i);
    if (!(data[i] & 0x80)) return i + 1;
  }
  return 0;
}

namespace {

// capacity × multiple, as an int32 wish (the stream clamps it to its limit).
int32_t Multiple(int32_t capacity, int64_t multiple) {
  return int32_t(std::min<int64_t>(int64_t(capacity) * multiple, INT32_MAX));
}

}  // namespace

void BinaryStream::BeginMessage() {
  const int64_t header_end = int64_t(sendLength) + 4;
  // At length 131070 and capacity 131072, header_end is 131074, so the wish is 0 + 4 capacities.
  // Growth may fall short, so the capacity is compared again below.
  if (header_end >= sendCapacity && sendCapacity > 0)
    GrowSendBuffer(Multiple(sendCapacity, (header_end - sendCapacity) / sendCapacity + 4));
  writeCursor = header_end < sendCapacity ? int32_t(header_end) : kNone;
}

void BinaryStream::Write(const void* data, int32_t count) {
  if (writeCursor == kNone) return;
  if (count < 0) {
    writeCursor = kNone;
    return;
  }
  const int64_t end = int64_t(writeCursor) + count;
  if (end >= sendCapacity && sendCapacity > 0)
    GrowSendBuffer(Multiple(sendCapacity, (end - sendCapacity) / sendCapacity + 2));
  if (end >= sendCapacity) {  // the last byte of the buffer stays free
    writeCursor = kNone;
    return;
  }
  // WriteString(nullptr) arrives here with a null pointer and count 0, which memcpy must not be
  // given.
  if (count > 0) std::memcpy(sendBuffer.get() + writeCursor, data, size_t(count));
  writeCursor = int32_t(end);
}

void BinaryStream::EndMessage() {
  if (writeCursor == kNone) {
    if (owner) owner->CloseConnection();
    return;
  }
  const uint32_t body = uint32_t(writeCursor - (sendLength + 4));
  uint8_t header[4];
  const uint32_t n = EncodeLength(body, header, sizeof header);
  // Cleared before any owner callback, so an owner that begins a new message there finds none
  // open.
  writeCursor = kNone;
  if (n == 0) {
    if (owner) owner->CloseConnection();
    return;
  }
  uint8_t* frame = sendBuffer.get() + sendLength;
  std::memcpy(frame, header, n);
  // The body slides down over the unused reserved bytes. The two ranges can overlap, hence
  // memmove.
  if (n < 4) std::memmove(frame + n, frame + 4, body);
  sendLength += int32_t(n + body);
  if (owner) owner->NotifySend();
}

void BinaryStream::WriteByte(int32_t value) {
  const uint8_t byte = uint8_t(value & 0xFF);
  Write(&byte, 1);
}

void BinaryStream::WriteString(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length > size_t(INT32_MAX) - 4) {  // could never fit: abandon the message
    Write(nullptr, -1);
    return;
  }
  const uint32_t t = uint32_t(length);
  const uint8_t field[4] = {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
  Write(field, 4);
  Write(text, int32_t(length));
}

void BinaryStream::DeliverMessage() {
  if (owner) owner->OnMessage();
}

void BinaryStream::OnReceived() {
  if (cutting_) return;
  cutting_ = true;
  const uint32_t generation = generation_;
  int32_t pos = 0;
  bool malformed = false;
  // A lone 00 therefore waits for another byte, although it already encodes an empty frame.
  while (receiveLength - pos >= 2) {
    const uint32_t held = uint32_t(receiveLength - pos);
    const uint32_t examined = std::min<uint32_t>(held, 4);
    uint32_t body = 0;
    const uint32_t n = DecodeLength(receiveBuffer.get() + pos, examined, &body);
    if (n == 0) {
      malformed = examined == 4;
      break;  // else the field is still incomplete
    }
    if (body > held - n) break;  // the frame is incomplete
    const int32_t frame_end = pos + int32_t(n + body);
    readCursor = pos + int32_t(n);
    readEnd = frame_end;
    DeliverMessage();
    // Reset has already cleared cutting_ and the lengths, so pos is stale and nothing may be
    // touched.
    if (generation_ != generation) return;  // reset from inside the delivery
    pos = frame_end;                        // wherever the owner stopped reading
    if (owner && owner->PauseDelivery()) break;
  }
  cutting_ = false;
  if (malformed) {
    // Nothing after a malformed field can be framed again.
    receiveLength = 0;
    if (owner) owner->CloseConnection();
    return;
  }
  if (pos > 0) {
    std::memmove(receiveBuffer.get(), receiveBuffer.get() + pos, size_t(receiveLength - pos));
    receiveLength -= pos;
  }
}

bool BinaryStream::HasFrame() const {
  const uint32_t held = uint32_t(std::max(receiveLength, 0));
  if (held < 2) return false;
  uint32_t body = 0;
  const uint32_t examined = std::min<uint32_t>(held, 4);
  const uint32_t n = DecodeLength(receiveBuffer.get(), examined, &body);
  if (n == 0) return examined == 4;  // malformed
  return body <= held - n;
}

bool BinaryStream::ReadByte(uint8_t* out) {
  if (readCursor >= readEnd) return false;
  *out = receiveBuffer[readCursor++];
  return true;
}

int32_t BinaryStream::ReadString(char* dest, int32_t capacity) {
  if (capacity > 0) dest[0] = '\0';
  std::string_view text;
  const int32_t t = ReadStringView(&text, capacity);
  if (t < 0) return -1;
  std::memcpy(dest, text.data(), text.size());
  dest[t] = '\0';
  return t;
}

int32_t BinaryStream::ReadStringView(std::string_view* text, int32_t capacity) {
  *text = {};
  if (readEnd - readCursor < 4) return -1;
  const uint8_t* p = receiveBuffer.get() + readCursor;
  const int32_t t = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  if (t < 0 || t > readEnd - readCursor - 4 || t >= capacity) return -1;
  *text = std::string_view(reinterpret_cast<const char*>(p + 4), size_t(t));
  readCursor += 4 + t;
  return t;
}

void BinaryStream::Reset() {
  sendLength = 0;
  receiveLength = 0;
  writeCursor = kNone;
  readCursor = readEnd = 0;
  cutting_ = false;
  ++generation_;
}

void BinaryStream::ConsumeSent(int32_t count) {
  count = std::clamp(count, 0, sendLength);
  if (count == 0) return;
  // An open message lies behind the committed frames and must move too. With sendLength 10,
  // writeCursor 16 and count 10, six bytes move and the cursor becomes 6.
  const int32_t used = writeCursor != kNone ? writeCursor : sendLength;
  std::memmove(sendBuffer.get(), sendBuffer.get() + count, size_t(used - count));
  sendLength -= count;
  if (writeCursor != kNone) writeCursor -= count;
}

}  // namespace net
