/*
 * Frames a login message for the server and turns a delivered one into page text, the caller's
 * phase deciding whether a type byte comes first.
 */
#include "net/login_message.h"

#include <cstdio>

void WriteLoginMessage(BinaryStream& stream, int32_t type, const char* text) {
  stream.BeginMessage();
  stream.WriteByte(type);
  stream.WriteString(text);
  stream.EndMessage();
}

const char* ReadLoginMessage(BinaryStream& stream, int32_t* receive_phase, char* buffer,
                             int32_t capacity) {
  if (capacity > 0) buffer[0] = '\0';
  if (*receive_phase == 1) {
    *receive_phase = 2;
    return stream.ReadString(buffer, capacity) >= 0 ? kOnLoginProfile : nullptr;
  }
  uint8_t type;
  if (capacity < 5 || !stream.ReadByte(&type)) return nullptr;
  // The longest prefix is "255,", four characters and a zero, hence the minimum capacity of 5.
  const int prefix = std::snprintf(buffer, size_t(capacity), "%d,", type);
  if (stream.ReadString(buffer + prefix, capacity - prefix) < 0) {
    buffer[0] = '\0';
    return nullptr;
  }
  return kOnLoginMessage;
}
