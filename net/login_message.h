// The bodies of login messages inside frames.
//
// To the server: the type's low byte, then the text as a 32-bit little-endian
// length and its bytes (the locale's charset, as the page method got it).
// From the server: the first message after each connection attempt is the
// profile, a length-prefixed UTF-8 text; every later one is a type byte and a
// length-prefixed UTF-8 text. Bytes after the text are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/binary_stream.h"

namespace net {

// Which message of a connection attempt comes next: the first is the profile.
enum class ReceivePhase : int32_t { kProfile = 1, kMessages = 2 };

// A message from the server.
struct ServerMessage {
  bool profile = false;  // the first of its attempt, which has no type
  uint8_t type = 0;
  std::string_view text;  // up to its first zero byte
};

// Frames one message to the server. A message that does not fit makes the
// stream end the connection (its owner's CloseConnection).
void WriteLoginMessage(BinaryStream& stream, int32_t type, const char* text);

// Reads the message being delivered, its text viewed where it is in the
// stream's receive buffer (valid until the delivery returns): no copy of a
// large text. In kProfile it is the profile and the phase becomes kMessages.
// `capacity` is the page's text buffer: a later message's text must leave
// room for the "type," the page receives in front of it and for a closing
// zero. Empty when the message is malformed: no type byte, or a text length
// that is negative, reaches past the body or does not fit.
std::optional<ServerMessage> ReadLoginMessageInPlace(BinaryStream& stream, ReceivePhase* phase, int32_t capacity);

}  // namespace net
