// Where a decoder takes its compressed input from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

class ByteSource {
 public:
  // The next bytes of the input (valid until the next call): true; false
  // at its end or when they could not be read.
  virtual bool Next(const uint8_t** data, size_t* len) = 0;

 protected:
  ~ByteSource() = default;
};

}  // namespace zip
