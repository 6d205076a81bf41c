// A bounds-checked cursor over one decoded range of the renderer FIFO. Every read first checks
// that enough bytes remain; a read past the end is a malformed stream of our own writer and is
// fatal ("Reader overrun: ..."), so the reader never touches a byte outside its range. Views
// returned by `bytes` point into the range and live as long as it does. Not thread-safe; used
// on the FIFO processor thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "portable/byte_order.h"

namespace corvane {

struct ByteView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }
  uint64_t remaining() const { return size_ - position_; }
  bool at_end() const { return position_ == size_; }
  const uint8_t* data() const { return data_; }

  uint8_t read_u8() { return *take(1); }
  uint16_t read_u16() { return zarn::portable::load_be16(take(2)); }
  uint32_t read_u32() { return zarn::portable::load_be32(take(4)); }
  uint64_t read_u64() { return zarn::portable::load_be64(take(8)); }
  float read_f32() { return zarn::portable::load_be_f32(take(4)); }
  ByteView read_bytes(uint64_t n) { return {take(n), n}; }
  void skip(uint64_t n) { take(n); }
  std::string_view read_string() {
    const uint16_t length = read_u16();
    return {reinterpret_cast<const char*>(take(length)), length};
  }

 private:
  const uint8_t* take(uint64_t n) {
    if (n > size_ - position_) [[unlikely]]
      overrun(n);
    const uint8_t* p = data_ + position_;
    position_ += n;
    return p;
  }
  [[noreturn]] void overrun(uint64_t needed) const;

  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace corvane
