// Random bytes in random chunks through BinaryStream's frame cutting, fed the
// way the client's receive loop feeds it, checked against a plain cutter.
//
// Input: one byte of owner behaviour, then chunks, each a size byte and up to
// that many data bytes; the chunk sizes are also the sizes of the receives.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/binary_stream.h"

namespace {

constexpr int32_t kInitial = 16, kLimit = 256;
using Frames = std::vector<std::string>;

// The frames of `data`, whole, in order, up to the first that cannot be cut:
// a malformed field, a frame that can never fit the limit, or the end.
Frames Reference(const std::string& data) {
  Frames out;
  size_t pos = 0;
  while (data.size() - pos >= 2) {
    uint64_t length = 0;
    size_t n = 0;
    bool done = false;
    while (n < 4 && pos + n < data.size()) {
      const uint8_t b = uint8_t(data[pos + n]);
      length |= uint64_t(b & 0x7F) << (7 * n);
      ++n;
      if (!(b & 0x80)) {
        done = true;
        break;
      }
    }
    if (!done) break;
    if (n + length > size_t(kLimit)) break;
    if (data.size() - pos - n < length) break;
    out.push_back(data.substr(pos + n, size_t(length)));
    pos += n + size_t(length);
  }
  return out;
}

struct Owner : net::NetworkConnection {
  Owner() {
    stream = &s;
    s.owner = this;
  }
  void CloseConnection() override { closed = true; }
  void OnMessage() override {
    if (s.readCursor < 0 || s.readEnd > s.receiveLength || s.readCursor > s.readEnd) std::abort();
    got.emplace_back(reinterpret_cast<const char*>(s.receiveBuffer.get()) + s.readCursor,
                     size_t(s.readEnd - s.readCursor));
    uint8_t byte;
    if (behaviour & 1)  // read a little, as an owner may
      while (s.ReadByte(&byte) && (byte & 3)) {
      }
    char text[32];
    if (behaviour & 2) s.ReadString(text, sizeof text);
    if ((behaviour & 4) && !pending.empty()) Feed();  // a nested receive
  }
  // One receive of the client's loop: the next chunk size, as far as the
  // room allows, from the bytes the socket holds, in order.
  void Feed() {
    if (s.receiveLength == s.receiveCapacity) s.GrowReceiveBuffer(s.receiveCapacity * 2);
    const int32_t room = s.receiveCapacity - s.receiveLength;
    if (room == 0) {
      closed = true;  // full at the limit: the connection ends
      return;
    }
    const size_t want = sizes.empty() ? pending.size() : sizes[next++ % sizes.size()];
    const size_t n = std::min({size_t(room), want, pending.size()});
    std::memcpy(s.receiveBuffer.get() + s.receiveLength, pending.data(), n);
    s.receiveLength += int32_t(n);
    pending.erase(0, n);
    s.OnReceived();
  }

  net::BinaryStream s{kInitial, kLimit};
  std::string pending;        // what the socket holds
  std::vector<size_t> sizes;  // how much each receive asks for
  size_t next = 0;
  unsigned behaviour = 0;
  bool closed = false;
  Frames got;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Owner o;
  o.behaviour = data[0];
  for (size_t i = 1; i < size;) {
    const size_t n = std::min<size_t>(data[i] % 40 + 1, size - i - 1);
    o.sizes.push_back(n ? n : 1);
    o.pending.append(reinterpret_cast<const char*>(data) + i + 1, n);
    i += 1 + n;
  }
  const std::string all = o.pending;
  while (!o.pending.empty() && !o.closed) o.Feed();
  if (o.s.receiveCapacity > kLimit || o.s.receiveLength > o.s.receiveCapacity) std::abort();

  const Frames expected = Reference(all);
  // Bytes that arrived after the connection ended were never read, so the
  // stream may stop short of the reference; it never delivers anything else.
  if (o.got.size() > expected.size()) std::abort();
  for (size_t i = 0; i < o.got.size(); ++i)
    if (o.got[i] != expected[i]) std::abort();
  if (!o.closed && o.got.size() != expected.size()) std::abort();
  return 0;
}
