// A checked little-endian cursor over the bytes of a small binary file read from disk. Each
// read takes one field and fails, leaving the output alone, when the bytes run out: a short file
// is a bad file, never an overrun. Seeking past the end succeeds, as on a file, and the next
// read fails. Header only; any thread (one cursor per reader).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "portable/byte_order.h"

namespace corvane::input {

class FileFields {
 public:
  explicit FileFields(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t position() const { return position_; }
  void seek(size_t position) { position_ = position; }
  // To the next multiple of `alignment` (a power of two) at or after the position.
  void align(size_t alignment) { position_ = (position_ + alignment - 1) & ~(alignment - 1); }

  bool u8(uint8_t* out) { return take(out); }
  bool u16(uint16_t* out) { return take(out); }
  bool u32(uint32_t* out) { return take(out); }
  bool i32(int32_t* out) { return take(out); }
  bool skip(size_t n) {
    if (!has(n)) return false;
    position_ += n;
    return true;
  }
  // A string of exactly `length` bytes.
  bool text(size_t length, std::string* out) {
    if (!has(length)) return false;
    out->assign(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return true;
  }

 private:
  bool has(size_t n) const { return position_ <= bytes_.size() && n <= bytes_.size() - position_; }
  template <typename T>
  bool take(T* out) {
    if (!has(sizeof(T))) return false;
    *out = zarn::portable::load_le<T>(bytes_.data() + position_);
    position_ += sizeof(T);
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace corvane::input
