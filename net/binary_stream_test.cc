#include "net/binary_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

// Records what the stream tells its owner; reads whole bodies by default.
struct Owner : NetworkConnection {
  // The two objects are linked in both directions. Without s.owner the stream would skip its
  // callbacks and the tests would record nothing.
  explicit Owner(int32_t initial = 0x20000, int32_t limit = 0x80000) : s(initial, limit) {
    stream = &s;
    s.owner = this;
  }
  void NotifySend() override { ++sends; }
  void CloseConnection() override { ++closes; }
  void OnMessage() override {
    // The sum is taken in 64 bits because read_limit defaults to INT32_MAX, and adding a nonzero
    // cursor to that would overflow an int32_t.
    const int32_t end = int32_t(std::min<int64_t>(s.readEnd, int64_t(s.readCursor) + read_limit));
    // The body is copied before on_message runs, since that hook may reset the stream or make the
    // receive buffer move.
    bodies.emplace_back(s.receiveBuffer.get() + s.readCursor, s.receiveBuffer.get() + end);
    s.readCursor = end;
    if (on_message) on_message();
  }
  // Plays the part of a socket read: it makes room, appends the bytes behind those already held
  // and then reports them. It may be called from on_message, in which case its OnReceived call
  // returns at once.
  void Receive(const Bytes& bytes) {
    if (s.receiveLength + int32_t(bytes.size()) > s.receiveCapacity) {
      ASSERT_TRUE(s.GrowReceiveBuffer(s.receiveLength + int32_t(bytes.size())));
    }
    std::memcpy(s.receiveBuffer.get() + s.receiveLength, bytes.data(), bytes.size());
    s.receiveLength += int32_t(bytes.size());
    s.OnReceived();
  }
  Bytes Committed() const { return Bytes(s.sendBuffer.get(), s.sendBuffer.get() + s.sendLength); }
  Bytes Held() const { return Bytes(s.receiveBuffer.get(), s.receiveBuffer.get() + s.receiveLength); }

  BinaryStream s;
  std::vector<Bytes> bodies;
  int sends = 0, closes = 0;
  int32_t read_limit = INT32_MAX;
  std::function<void()> on_message;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LengthField, TableBothWays) {
  // The rows sit on both sides of each step where the field gains a byte: 127 and 128, 16383 and
  // 16384, 2097151 and 2097152. The last row is the largest length allowed.
  const struct {
    uint32_t length;
    Bytes field;
  } rows[] = {
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {2097151, {0xFF, 0xFF, 0x7F}},
      {2097152, {0x80, 0x80, 0x80, 0x01}},
      {268435455, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& row : rows) {
    uint8_t out[4] = {};
    const uint32_t n = EncodeLength(row.length, out, 4);
    EXPECT_EQ(Bytes(out, out + n), row.field) << row.length;
    uint32_t value = 0;
    EXPECT_EQ(DecodeLength(row.field.data(), uint32_t(row.field.size()), &value), row.field.size());
    EXPECT_EQ(value, row.length);
  }
  uint8_t out[4];
  EXPECT_EQ(EncodeLength(0, out, 4), 0u);
  EXPECT_EQ(EncodeLength(268435456, out, 4), 0u);
  EXPECT_EQ(EncodeLength(300, out, 1), 0u);  // does not fit the room

  // A nonzero start makes it visible that decoding 80 00 really stores 0.
  uint32_t value = 99;
  const uint8_t long_zero[] = {0x80, 0x00}, malformed[] = {0x80, 0x80, 0x80, 0x80, 0x01};
  EXPECT_EQ(DecodeLength(long_zero, 2, &value), 2u);
  EXPECT_EQ(value, 0u);
  // The fourth byte still has bit 7 set, so decoding gives up without using the fifth. With only
  // three bytes the result is the same 0, and the caller has to tell the cases apart by how many
  // bytes it offered.
  EXPECT_EQ(DecodeLength(malformed, 5, &value), 0u);
  EXPECT_EQ(DecodeLength(malformed, 3, &value), 0u);  // incomplete
  EXPECT_EQ(DecodeLength(malformed, 0, &value), 0u);
}

TEST(BinaryStreamSend, CommitsTheWorkedExample) {
  Owner o;
  o.s.BeginMessage();
  o.s.WriteByte(1);
  o.s.WriteString("abc");
  o.s.EndMessage();
  // The body is 1 byte, 4 length bytes and 3 characters, so the field is 08. It takes one of the
  // four reserved bytes, and the body moves down by three.
  EXPECT_EQ(o.Committed(), (Bytes{0x08, 0x01, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
  EXPECT_EQ(o.sends, 1);
  EXPECT_EQ(o.closes, 0);
  EXPECT_FALSE(o.s.MessageOpen());
}

TEST(BinaryStreamSend, ShortFieldsCloseTheGapAfterEarlierFrames) {
  Owner o;
  o.s.BeginMessage();
  o.s.WriteByte(7);
  o.s.EndMessage();  // 01 07
  const struct {
    size_t body;
    // Fields of two, two and three bytes leave gaps of two, two and one in the reserved space, so
    // each length of move is tried behind frames that must stay intact.
    Bytes field;
  } rows[] = {{128, {0x80, 0x01}}, {300, {0xAC, 0x02}}, {16384, {0x80, 0x80, 0x01}}};
  Bytes expected = {0x01, 0x07};
  for (const auto& row : rows) {
    Bytes body(row.body);
    // The pattern changes from byte to byte and with the body size, so a body moved to the wrong
    // offset would not compare equal.
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + row.body);
    o.s.BeginMessage();
    o.s.Write(body.data(), int32_t(body.size()));
    o.s.EndMessage();
    expected = Concat({expected, row.field, body});
  }
  EXPECT_EQ(o.Committed(), expected);
  EXPECT_EQ(o.sends, 4);
}

TEST(BinaryStreamSend, RefusedMessagesCloseAndCommitNothing) {
  const struct {
    const char* name;
    std::function<void(BinaryStream&)> build;
  } rows[] = {
      {"empty body", [](BinaryStream& s) { s.BeginMessage(); }},
      {"never begun", [](BinaryStream&) {}},
      {"abandoned by a write above the limit",
       [](BinaryStream& s) {
         static Bytes big(0x80000);
         s.BeginMessage();
         s.WriteByte(1);
         s.Write(big.data(), int32_t(big.size()));
         s.WriteByte(2);  // ignored once abandoned
       }},
      {"negative count", [](BinaryStream& s) { s.BeginMessage(); s.Write("x", -1); }},
  };
  for (const auto& row : rows) {
    Owner o;
    // One good frame goes first, to show that a refused message leaves it alone. It also accounts
    // for the single NotifySend expected below.
    o.s.BeginMessage();
    o.s.WriteString("kept");
    o.s.EndMessage();
    const Bytes before = o.Committed();
    row.build(o.s);
    o.s.EndMessage();
    EXPECT_EQ(o.closes, 1) << row.name;
    EXPECT_EQ(o.sends, 1) << row.name;
    EXPECT_EQ(o.Committed(), before) << row.name;
    EXPECT_FALSE(o.s.MessageOpen()) << row.name;
  }
}

TEST(BinaryStreamSend, FullBufferAtTheLimitAbandonsOnlyTheNewMessage) {
  Owner o;
  Bytes chunk(100000, 0x5A);
  // Each round commits 100003 bytes, a three-byte field and the chunk. The loop stops after four
  // rounds at 400012.
  while (o.s.sendLength < 0x80000 - 150000) {
    o.s.BeginMessage();
    o.s.Write(chunk.data(), int32_t(chunk.size()));
    o.s.EndMessage();
  }
  // Fill up to a few bytes short of the end.
  Bytes rest(size_t(0x80000 - o.s.sendLength - 4 - 3 - 10), 0x33);
  o.s.BeginMessage();
  o.s.Write(rest.data(), int32_t(rest.size()));
  o.s.EndMessage();
  ASSERT_EQ(o.s.sendCapacity, 0x80000);
  ASSERT_EQ(o.closes, 0);
  const Bytes before = o.Committed();
  const int sends = o.sends;

  o.s.BeginMessage();
  // The reserved field, this byte and the string's four length bytes still fit and end at 524283.
  // The twelve characters would end at 524295, so the message is abandoned halfway through
  // WriteString.
  o.s.WriteByte(1);
  o.s.WriteString("does not fit");
  o.s.EndMessage();
  EXPECT_EQ(o.closes, 1);
  EXPECT_EQ(o.sends, sends);
  EXPECT_EQ(o.Committed(), before);
  EXPECT_EQ(o.s.sendCapacity, 0x80000);
}

TEST(BinaryStreamSend, ByteAndStringEncodings) {
  const struct {
    std::function<void(BinaryStream&)> write;
    Bytes body;
  } rows[] = {
      {[](BinaryStream& s) { s.WriteByte(300); }, {0x2C}},
      {[](BinaryStream& s) { s.WriteByte(-1); }, {0xFF}},
      {[](BinaryStream& s) { s.WriteString(nullptr); }, {0, 0, 0, 0}},
      {[](BinaryStream& s) { s.WriteString(""); }, {0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    Owner o;
    o.s.BeginMessage();
    row.write(o.s);
    o.s.EndMessage();
    // These bodies are shorter than 128 bytes, so the length field is simply the size in one byte.
    EXPECT_EQ(o.Committed(), Concat({{uint8_t(row.body.size())}, row.body}));
  }
}

TEST(BinaryStreamSend, GrowthSizes) {
  {  // BeginMessage: capacity × (whole multiples needed + 4), clamped
    Owner o;
    Bytes body(131067);
    o.s.BeginMessage();
    o.s.Write(body.data(), int32_t(body.size()));  // ends at 131071: fits without growing
    o.s.EndMessage();
    // The open message ended at 131071, but its field needs only three of the four reserved bytes,
    // so one byte is given back on commit.
    ASSERT_EQ(o.s.sendLength, 131070);
    EXPECT_EQ(o.s.sendCapacity, 131072);
    o.s.BeginMessage();
    // The four reserved bytes would end at 131074, past the capacity by less than one multiple.
    // That asks for 0 + 4 capacities, which is exactly the limit.
    EXPECT_EQ(o.s.sendCapacity, 524288);
    EXPECT_TRUE(o.s.MessageOpen());
  }
  // Write: the smallest multiple of the capacity above the end, clamped.
  const struct {
    // Writing starts at offset 4, so a count of 300000 ends at 300004. That is 168932 past the
    // capacity, one whole multiple, and 1 + 2 gives three capacities, 393216. A count of 524284
    // ends at 524288, which even the largest buffer refuses because its last byte stays free.
    int32_t count;
    int32_t capacity;
    bool open;
  } rows[] = {
      {131067, 131072, true},  // ends at 131071
      {131068, 262144, true},  // ends at 131072
      {300000, 393216, true},
      {524283, 524288, true},  // ends one byte short of the limit
      {524284, 524288, false},
  };
  for (const auto& row : rows) {
    Owner o;
    Bytes body(size_t(row.count), 1);
    o.s.BeginMessage();
    o.s.Write(body.data(), row.count);
    EXPECT_EQ(o.s.sendCapacity, row.capacity) << row.count;
    EXPECT_EQ(o.s.MessageOpen(), row.open) << row.count;
  }
  {  // the limit is never below the initial size; buffers never shrink
    Owner o(64, 16);
    EXPECT_EQ(o.s.capacityLimit, 64);
    EXPECT_FALSE(o.s.GrowSendBuffer(32));
    EXPECT_FALSE(o.s.GrowReceiveBuffer(1000));
    EXPECT_EQ(o.s.receiveCapacity, 64);
  }
}

TEST(BinaryStreamReceive, TwoAndAHalfFramesInOneReceive) {
  Owner o;
  int32_t length_at_second = -1;
  // The length is sampled inside the second delivery, while the pass is still running.
  o.on_message = [&] {
    if (o.bodies.size() == 2) length_at_second = o.s.receiveLength;
  };
  // The last field announces four bytes but only two have arrived, so those three bytes stay held
  // until the next call completes the frame.
  o.Receive({0x02, 'a', 'b', 0x03, 'c', 'd', 'e', 0x04, 'f', 'g'});
  ASSERT_EQ(o.bodies.size(), 2u);
  EXPECT_EQ(o.bodies[0], (Bytes{'a', 'b'}));
  EXPECT_EQ(o.bodies[1], (Bytes{'c', 'd', 'e'}));
  EXPECT_EQ(length_at_second, 10);  // compacted once, after the pass
  EXPECT_EQ(o.Held(), (Bytes{0x04, 'f', 'g'}));
  o.Receive({'h', 'i'});
  ASSERT_EQ(o.bodies.size(), 3u);
  EXPECT_EQ(o.bodies[2], (Bytes{'f', 'g', 'h', 'i'}));
  EXPECT_EQ(o.s.receiveLength, 0);
  EXPECT_EQ(o.closes, 0);
}

TEST(BinaryStreamReceive, OneByteAtATimeDeliversOnceAtTheLastByte) {
  Owner o;
  Bytes body(300);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
  const Bytes frame = Concat({{0xAC, 0x02}, body});
  // The split also falls inside the two-byte length field, so an incomplete field has to wait just
  // as an incomplete body does.
  for (size_t i = 0; i < frame.size(); ++i) {
    o.Receive({frame[i]});
    ASSERT_EQ(o.bodies.size(), i + 1 == frame.size() ? 1u : 0u) << i;
  }
  EXPECT_EQ(o.bodies[0], body);
}

TEST(BinaryStreamReceive, ShortAndMalformedFields) {
  {  // a lone 80 waits; 80 80 80 80 is malformed
    Owner o;
    o.Receive({0x80});
    EXPECT_EQ(o.closes, 0);
    o.Receive({0x80, 0x80});
    EXPECT_EQ(o.closes, 0);  // three bytes: still incomplete
    o.Receive({0x80});
    EXPECT_EQ(o.closes, 1);
    EXPECT_TRUE(o.bodies.empty());
    EXPECT_EQ(o.s.receiveLength, 0);
  }
  {  // frames before a malformed field are delivered, nothing after it
    Owner o;
    // The first frame is cut normally. The next four bytes all have bit 7 set, so the pass drops
    // what is held and closes.
    o.Receive({0x01, 'x', 0x80, 0x80, 0x80, 0x80, 0x01, 'y'});
    ASSERT_EQ(o.bodies.size(), 1u);
    EXPECT_EQ(o.closes, 1);
  }
  {  // 80 00 is an empty frame
    Owner o;
    o.Receive({0x80, 0x00});
    ASSERT_EQ(o.bodies.size(), 1u);
    EXPECT_TRUE(o.bodies[0].empty());
    EXPECT_EQ(o.s.receiveLength, 0);
  }
  {  // a lone 00 waits for a second byte
    Owner o;
    o.Receive({0x00});
    EXPECT_TRUE(o.bodies.empty());
    o.Receive({0x01});
    ASSERT_EQ(o.bodies.size(), 1u);
    EXPECT_TRUE(o.bodies[0].empty());
    // With 00 01 held, the first byte is delivered as an empty frame. The remaining 01 is again a
    // single byte, which is too short for the pass to look at.
    EXPECT_EQ(o.Held(), (Bytes{0x01}));
  }
}

TEST(BinaryStreamReceive, PartialReadStillCutsTheNextFrameAtItsStart) {
  Owner o;
  // The owner reads one byte of each body and leaves the rest. The second body still starts at 'd'
  // because the pass continues from the frame's end, not from readCursor.
  o.read_limit = 1;
  o.Receive({0x03, 'a', 'b', 'c', 0x02, 'd', 'e'});
  ASSERT_EQ(o.bodies.size(), 2u);
  EXPECT_EQ(o.bodies[0], (Bytes{'a'}));
  EXPECT_EQ(o.bodies[1], (Bytes{'d'}));
}

TEST(BinaryStreamReceive, NestedReceiveDuringADeliveryIsCutByTheRunningPass) {
  Owner o(8, 64);
  o.on_message = [&] {
    // Six bytes are held and five more arrive, which exceeds the capacity of 8. The size check
    // limits this to the first delivery; otherwise each new frame would trigger another. The added
    // frame comes after "cd" because it was appended behind it.
    if (o.bodies.size() == 1) o.Receive({0x04, 1, 2, 3, 4});  // grows the buffer, re-enters
  };
  o.Receive({0x02, 'a', 'b', 0x02, 'c', 'd'});
  ASSERT_EQ(o.bodies.size(), 3u);
  EXPECT_EQ(o.bodies[1], (Bytes{'c', 'd'}));
  EXPECT_EQ(o.bodies[2], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(o.s.receiveLength, 0);
  EXPECT_GT(o.s.receiveCapacity, 8);
}

TEST(BinaryStreamReceive, ResetDuringADeliveryEndsThePass) {
  Owner o;
  o.on_message = [&] { o.s.Reset(); };
  o.Receive({0x01, 'a', 0x01, 'b', 0x05});
  // The reset discards the frame with 'b' and the stray 05 along with the rest, so no second
  // delivery follows.
  EXPECT_EQ(o.bodies.size(), 1u);
  EXPECT_EQ(o.s.receiveLength, 0);
  o.on_message = nullptr;
  o.Receive({0x01, 'c'});  // the stream works on after the reset
  ASSERT_EQ(o.bodies.size(), 2u);
  EXPECT_EQ(o.bodies[1], (Bytes{'c'}));
}

TEST(BinaryStreamReceive, ReadsStayInsideTheBody) {
  const struct {
    Bytes body;
    int32_t capacity;
    int32_t result;
    const char* text;
  } rows[] = {
      {{3, 0, 0, 0, 'a', 'b', 'c'}, 16, 3, "abc"},
      {{3, 0, 0, 0, 'a', 'b', 'c', 'z'}, 16, 3, "abc"},  // trailing bytes ignored
      {{0, 0, 0, 0}, 1, 0, ""},
      {{3, 0, 0, 0, 'a', 'b', 'c'}, 3, -1, ""},             // no room for the zero
      {{4, 0, 0, 0, 'a', 'b', 'c'}, 16, -1, ""},            // past the body
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 16, -1, ""},          // negative
      {{0xFF, 0xFF, 0xFF, 0x7F, 'a'}, INT32_MAX, -1, ""},   // huge
      {{3, 0, 0}, 16, -1, ""},                              // no whole length
  };
  for (const auto& row : rows) {
    Owner o;
    // The old text lets the failing rows prove that ReadString emptied the destination.
    char text[16] = "garbage";
    // The body is placed without a frame and the cursors are set by hand, as OnReceived would set
    // them before a delivery.
    std::memcpy(o.s.receiveBuffer.get(), row.body.data(), row.body.size());
    o.s.readCursor = 0;
    o.s.readEnd = int32_t(row.body.size());
    // The row with capacity INT32_MAX claims more than the 16 bytes of text, but its length is
    // refused against the body before anything is copied.
    EXPECT_EQ(o.s.ReadString(text, row.capacity), row.result) << row.text;
    EXPECT_STREQ(text, row.text);
    EXPECT_LE(o.s.readCursor, o.s.readEnd);
  }
  Owner o;
  uint8_t byte = 0;
  o.s.receiveBuffer[0] = 42;
  o.s.readCursor = 0;
  o.s.readEnd = 1;
  EXPECT_TRUE(o.s.ReadByte(&byte));
  EXPECT_EQ(byte, 42);
  // The cursor has reached readEnd, so the read fails even though the buffer itself goes on.
  EXPECT_FALSE(o.s.ReadByte(&byte));
}

}  // namespace
}  // namespace net
