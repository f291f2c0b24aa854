// The bodies of login messages inside frames.
//
// To the server: the type's low byte, then the text as a 32-bit little-endian
// length and its bytes (the locale's charset, as the page method got it).
// From the server: the first message after each connection attempt is the
// profile, a length-prefixed UTF-8 text; every later one is a type byte and a
// length-prefixed UTF-8 text. Bytes after the text are ignored.
#pragma once

#include <cstdint>

#include "net/binary_stream.h"

constexpr const char* kOnLoginProfile = "OnLoginProfile";
constexpr const char* kOnLoginMessage = "OnLoginMessage";

// Frames one message to the server. A message that does not fit makes the
// stream end the connection (its owner's CloseConnection).
void WriteLoginMessage(BinaryStream& stream, int32_t type, const char* text);

// Reads the message being delivered into `buffer` (`capacity` bytes,
// zero-terminated) as the page receives it, and returns the page function to
// call. `*receive_phase` 1: the profile, its text; the phase becomes 2.
// Otherwise: "type,text". Null when the message is malformed: no type byte,
// or a text length that is negative, reaches past the body or does not fit.
const char* ReadLoginMessage(BinaryStream& stream, int32_t* receive_phase, char* buffer,
                             int32_t capacity);
