// A bounds-checked view of guest RAM for natives that read the game's records: big-endian
// values by guest address through either mirror (0x80000000 cached, 0xC0000000 uncached).
// Unlike mem_read/mem_write it never reaches the slow path: a read outside RAM gives 0 and a
// store outside RAM is dropped, so a bad pointer in a game record cannot touch hardware
// registers or count as an unhandled access. Stores inside RAM go through the process-wide
// write watch like the translated code's. The view copies nothing; it is valid while the RAM
// it was made from lives. Main thread only.
#pragma once
#include <bit>
#include <cstdint>
#include <optional>

#include "portable/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/memory.h"

class GuestRam {
 public:
  GuestRam(uint8_t* base, uint32_t size) : base_(base), size_(size) {}
  explicit GuestRam(const CpuContext* ctx) : GuestRam(ctx->state.ram_base, ctx->state.ram_size) {}

  uint8_t* base() const { return base_; }
  uint32_t size() const { return size_; }

  // RAM offset of [address, address + length) when the whole range lies in RAM, through either
  // mirror.
  std::optional<uint32_t> offset(uint32_t address, uint32_t length = 1) const {
    return zarn::cpu::mirror_offset(address, length, size_);
  }
  bool contains(uint32_t address, uint32_t length) const { return offset(address, length).has_value(); }

  // Host pointer to [address, address + length) when the whole range lies in the cached
  // mirror (0x80000000 + offset), where the executable, the modules and the boot files are
  // addressed; null for any other range, or without RAM. For bulk copies and scans of bytes in
  // guest order; stores through it bypass the write watch.
  uint8_t* cached_bytes(uint32_t address, uint32_t length) const {
    if (!base_) return nullptr;
    const auto o = zarn::cpu::cached_offset(address, length, size_);
    return o ? base_ + *o : nullptr;
  }

  uint8_t read8(uint32_t a) const { return load<uint8_t>(a); }
  uint16_t read16(uint32_t a) const { return load<uint16_t>(a); }
  uint32_t read32(uint32_t a) const { return load<uint32_t>(a); }
  uint64_t read64(uint32_t a) const { return load<uint64_t>(a); }
  double read_f64(uint32_t a) const { return std::bit_cast<double>(read64(a)); }
  void write8(uint32_t a, uint8_t v) const { store(a, v); }
  void write16(uint32_t a, uint16_t v) const { store(a, v); }
  void write32(uint32_t a, uint32_t v) const { store(a, v); }
  void write64(uint32_t a, uint64_t v) const { store(a, v); }
  void write_f64(uint32_t a, double v) const { write64(a, std::bit_cast<uint64_t>(v)); }

 private:
  template <typename T>
  T load(uint32_t a) const {
    const auto o = offset(a, sizeof(T));
    if (!o) return 0;
    return zarn::portable::load_be<T>(base_ + *o);
  }
  template <typename T>
  void store(uint32_t a, T v) const {
    const auto o = offset(a, sizeof(T));
    if (!o) return;
    if (zarn_write_watch.fn) zarn_write_watch.fn(*o, sizeof(T), zarn_write_watch.user);
    zarn::portable::store_be(base_ + *o, v);
  }

  uint8_t* base_;
  uint32_t size_;
};
