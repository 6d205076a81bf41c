// Big-endian guest RAM reached by guest address through either mirror (0x80000000 cached,
// 0xC0000000 uncached). Every access is bounds-checked: a read outside RAM gives 0, a write
// outside RAM is dropped, and the checked forms say whether the range was inside.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zarn::os {

class GuestRam {
 public:
  GuestRam() = default;
  GuestRam(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

  uint8_t* base() const { return base_; }
  uint32_t size() const { return size_; }

  // RAM offset of [address, address + length) when the whole range lies in RAM.
  std::optional<uint32_t> offset(uint32_t address, uint32_t length = 1) const;
  bool contains(uint32_t address, uint32_t length) const { return offset(address, length).has_value(); }

  uint8_t read8(uint32_t a) const;
  uint16_t read16(uint32_t a) const;
  uint32_t read32(uint32_t a) const;
  uint64_t read64(uint32_t a) const;
  double read_f64(uint32_t a) const;
  void write8(uint32_t a, uint8_t v);
  void write16(uint32_t a, uint16_t v);
  void write32(uint32_t a, uint32_t v);
  void write64(uint32_t a, uint64_t v);
  void write_f64(uint32_t a, double v);

  // Memory-write watch: called with the RAM offset and size before each store of this class.
  std::function<void(uint32_t offset, uint32_t size)> write_watch;

 private:
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace zarn::os
