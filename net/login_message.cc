/*
 * Writing puts its fields between BeginMessage and EndMessage; reading takes them in the same
 * order through the stream's cursor, with the phase deciding whether a type byte is expected.
 */
#include "net/login_message.h"

#include <cstdio>
#include <cstring>

namespace net {

void WriteLoginMessage(BinaryStream& stream, int32_t type, const char* text) {
  stream.BeginMessage();
  stream.WriteByte(type);
  stream.WriteString(text);
  stream.EndMessage();
}

std::optional<ServerMessage> ReadLoginMessageInPlace(BinaryStream& stream, ReceivePhase* phase, int32_t capacity) {
  ServerMessage m;
  // The phase advances before the text is read, so even a malformed profile uses it up.
  if (*phase == ReceivePhase::kProfile) {
    *phase = ReceivePhase::kMessages;
    m.profile = true;
  } else {
    if (!stream.ReadByte(&m.type)) return std::nullopt;
    // With no buffer snprintf only counts: type 200 prints "200," and takes 4 from the capacity.
    capacity -= std::snprintf(nullptr, 0, "%d,", m.type);
  }
  std::string_view text;
  if (stream.ReadStringView(&text, capacity) < 0) return std::nullopt;
  // Up to its first zero byte, as a zero-terminated copy would read.
  const void* zero = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (zero) text = text.substr(0, size_t(static_cast<const char*>(zero) - text.data()));
  m.text = text;
  return m;
}

}  // namespace net
