/*
 * Allocates and grows a stream's buffers, and unties stream and connection when either is
 * destroyed. Growing replaces the buffer, so pointers and views into the old one dangle once it
 * succeeds.
 */
#include "net/network_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace net {

NetworkConnection::~NetworkConnection() {
  if (stream) stream->owner = nullptr;
}

NetworkStream::NetworkStream(int32_t initial_size, int32_t limit)
    : sendCapacity(std::max(initial_size, 0)),
      receiveCapacity(std::max(initial_size, 0)),
      capacityLimit(std::max(initial_size, limit)) {
  if (initial_size > 0) {
    sendBuffer.reset(new uint8_t[initial_size]);
    receiveBuffer.reset(new uint8_t[initial_size]);
  }
}

NetworkStream::~NetworkStream() {
  if (owner) owner->stream = nullptr;
}

namespace {

bool Grow(std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t wanted, int32_t limit) {
  // With 256 bytes, a limit of 512 and 600 wanted, this grows to 512; asking again returns false.
  wanted = std::min(wanted, limit);
  if (capacity >= wanted) return false;
  std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[wanted]);
  if (!grown) return false;
  // Copies the whole old capacity, as the used length is not known here.
  if (capacity > 0) std::memcpy(grown.get(), buffer.get(), capacity);
  buffer = std::move(grown);
  capacity = wanted;
  return true;
}

}  // namespace

bool NetworkStream::GrowSendBuffer(int32_t wanted) {
  return Grow(sendBuffer, sendCapacity, wanted, capacityLimit);
}

bool NetworkStream::GrowReceiveBuffer(int32_t wanted) {
  return Grow(receiveBuffer, receiveCapacity, wanted, capacityLimit);
}

}  // namespace net
