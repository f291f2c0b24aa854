/*
 * Feeds hand-written frames to ReadLoginMessageInPlace through a real BinaryStream, and compares
 * what WriteLoginMessage commits with expected bytes. Each helper links itself and its stream in
 * its constructor, because deliveries reach OnMessage through that link. Reader turns each
 * delivery into one string, so a test checks both the results and their order. No socket is
 * involved.
 */
#include "net/login_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

// Delivers received frames through ReadLoginMessageInPlace, as the main window does.
struct Reader : NetworkConnection {
  Reader() {
    stream = &s;
    s.owner = this;
  }
  void OnMessage() override {
    const std::optional<ServerMessage> m = ReadLoginMessageInPlace(s, &phase, capacity);
    if (!m)
      calls.push_back("malformed");
    else if (m->profile)
      calls.push_back("OnLoginProfile:" + std::string(m->text));
    else
      calls.push_back("OnLoginMessage:" + std::to_string(m->type) + "," + std::string(m->text));
    // This holds for an empty text too: its pointer must still lie in the buffer and not be null.
    if (m) {
      const char* received = reinterpret_cast<const char*>(s.receiveBuffer.get());
      EXPECT_TRUE(m->text.data() >= received && m->text.data() + m->text.size() <= received + s.receiveLength)
          << "the text is viewed in the receive buffer";
    }
  }
  // Appends behind any bytes still held. Nothing here grows the buffer, so the frame must fit the
  // room left.
  void Receive(const Bytes& frame) {
    std::memcpy(s.receiveBuffer.get() + s.receiveLength, frame.data(), frame.size());
    s.receiveLength += int32_t(frame.size());
    s.OnReceived();
  }
  // As a member it is destroyed before the base class, and its destructor clears `stream`, so the
  // base destructor finds no dangling link.
  BinaryStream s{0x20000, 0x80000};
  ReceivePhase phase = ReceivePhase::kProfile;
  int32_t capacity = 64;  // the page's text buffer
  std::vector<std::string> calls;
};

struct Writer : NetworkConnection {
  Writer() {
    stream = &s;
    s.owner = this;
  }
  void OnMessage() override {}
  Bytes Committed() const { return Bytes(s.sendBuffer.get(), s.sendBuffer.get() + s.sendLength); }
  BinaryStream s{0x20000, 0x80000};
};

// Only the type's low byte is sent: 300 is 0x12C and gives 0x2C, 256 gives 0x00, -1 gives 0xFF. A
// null text is framed like an empty one.
TEST(LoginMessage, OutgoingFrames) {
  const struct {
    int32_t type;
    const char* text;
    Bytes frame;
  } rows[] = {
      {1, "abc", {0x08, 0x01, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {300, "", {0x05, 0x2C, 0x00, 0x00, 0x00, 0x00}},
      {256, nullptr, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {-1, "x", {0x06, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x78}},
  };
  for (const auto& row : rows) {
    Writer w;
    WriteLoginMessage(w.s, row.type, row.text);
    EXPECT_EQ(w.Committed(), row.frame) << row.type;
  }
}

TEST(LoginMessage, ProfileFirstThenTypedMessages) {
  Reader r;
  // All four frames arrive in one receive, so the phase has to change between two deliveries of
  // the same pass. The first length is 9: four length bytes and five of text.
  r.Receive({0x09, 0x05, 0x00, 0x00, 0x00, 0x68, 0x65, 0x6C, 0x6C, 0x6F,  // profile "hello"
             0x07, 0x07, 0x02, 0x00, 0x00, 0x00, 0x6F, 0x6B,              // 7,ok
             0x06, 0xC8, 0x01, 0x00, 0x00, 0x00, 0x78,                    // 200,x
             0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0xEE})    // cut at the zero
      ;
  EXPECT_EQ(r.calls, (std::vector<std::string>{"OnLoginProfile:hello", "OnLoginMessage:7,ok",
                                               "OnLoginMessage:200,x", "OnLoginMessage:0,a"}));
  EXPECT_EQ(r.phase, ReceivePhase::kMessages);
}

TEST(LoginMessage, EmptyProfile) {
  Reader r;
  r.Receive({0x04, 0, 0, 0, 0});
  EXPECT_EQ(r.calls, (std::vector<std::string>{"OnLoginProfile:"}));
}

TEST(LoginMessage, MalformedBodiesAreRefused) {
  constexpr ReceivePhase P = ReceivePhase::kProfile, M = ReceivePhase::kMessages;
  const struct {
    ReceivePhase phase;
    Bytes frame;
  } rows[] = {
      {P, {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},     // negative length
      {P, {0x05, 0x02, 0x00, 0x00, 0x00, 'a'}},     // past the body
      {P, {0x03, 0x00, 0x00, 0x00}},                // no whole length
      {P, {0x80, 0x00}},                            // empty
      {M, {0x80, 0x00}},                            // no type byte
      {M, {0x04, 0x01, 0x00, 0x00, 0x00}},          // no whole length
      {M, {0x06, 0x01, 0x40, 0x00, 0x00, 0x00, 'a'}},  // does not fit the text buffer
      {P, {0x44, 0x40, 0, 0, 0}},                   // length 64: no room for the zero
  };
  for (const auto& row : rows) {
    Reader r;
    r.phase = row.phase;
    Bytes frame = row.frame;
    // Here 69 bytes are one length byte and 68 of body, so all 64 text bytes are present and only
    // the capacity of 64 refuses them.
    if (frame[0] == 0x44) {  // a full 68-byte body
      frame.resize(69, 'z');
    }
    r.Receive(frame);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"malformed"})) << int(row.frame[0]);
  }
}

}  // namespace
}  // namespace net
