// Guest memory access for natives and for the translated code's slow path. Guest RAM is
// reached through the cached (0x80000000) and uncached (0xC0000000) mirrors; an access is
// served from RAM only when all its bytes lie inside RAM, everything else (hardware registers
// at 0xCC00xxxx, EFB, locked cache at 0xE0000000, physical addresses, return slots, accesses
// straddling the end of RAM) goes to the context's slow_read / slow_write hooks (default
// bus_read / bus_write). Values are big-endian in guest memory and host order here.
// Main thread only.
#pragma once
#include <bit>
#include <cstdint>

#include "portable/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_address.h"

// Big-endian load/store of 1, 2, 4 or 8 bytes; any other width is taken as 8, as the slow
// paths take it (the bytes must be there).
uint64_t zarn_cpu_load_be(const uint8_t* bytes, uint8_t width);
void zarn_cpu_store_be(uint8_t* bytes, uint8_t width, uint64_t value);

// Default slow paths: physical RAM, locked cache, the host's MMIO handlers, then the
// unhandled-access report (reads give 0, stores are dropped).
uint64_t bus_read(CpuContext* ctx, uint32_t address, uint8_t width);
void bus_write(CpuContext* ctx, uint32_t address, uint64_t value, uint8_t width);

// Out-of-line halves of the memory functions for accesses outside the RAM mirrors.
uint64_t zarn_mem_read_slow(CpuContext* ctx, uint32_t address, uint8_t width);
void zarn_mem_write_slow(CpuContext* ctx, uint32_t address, uint64_t value, uint8_t width);

// Host pointer to `length` bytes of guest RAM at `address` (either mirror or physical), or null
// when the range leaves the console's 24 MiB or RAM.
uint8_t* resolve_addr(CpuContext* ctx, uint32_t address, uint32_t length);

// The process-wide RAM write watch: called with (RAM offset, width, user) before each RAM store
// of the mem_write functions. Null removes it.
using WriteWatchFn = void (*)(uint32_t offset, uint8_t width, void* user);
void zarn_cpu_set_write_watch(WriteWatchFn watch, void* user);
struct WriteWatch {
  WriteWatchFn fn;
  void* user;
};
extern WriteWatch zarn_write_watch;

// Breaks the lwarx reservation when a RAM store hits its 32-byte granule through either mirror.
inline void clear_matching_reservation(CpuContext* ctx, uint32_t address) {
  PpcState& s = ctx->state;
  if (s.reservation_valid == 1 && ((address ^ s.reservation_addr) & 0xBFFFFFE0u) == 0) {
    s.reservation_valid = 0;
  }
}

namespace zarn::cpu::detail {

template <typename T>
inline T read_ram(const PpcState& s, uint32_t offset) {
  return portable::load_be<T>(s.ram_base + offset);
}

template <typename T>
inline T read(CpuContext* ctx, uint32_t address) {
  const std::optional<uint32_t> offset = mirror_offset(address, sizeof(T), ctx->state.ram_size);
  if (offset) [[likely]] return read_ram<T>(ctx->state, *offset);
  return T(zarn_mem_read_slow(ctx, address, sizeof(T)));
}

template <typename T>
inline void write(CpuContext* ctx, uint32_t address, T value) {
  const std::optional<uint32_t> offset = mirror_offset(address, sizeof(T), ctx->state.ram_size);
  if (!offset) [[unlikely]] {
    zarn_mem_write_slow(ctx, address, uint64_t(value), sizeof(T));
    return;
  }
  clear_matching_reservation(ctx, address);
  if (zarn_write_watch.fn) [[unlikely]] {
    zarn_write_watch.fn(*offset, sizeof(T), zarn_write_watch.user);
  }
  portable::store_be(ctx->state.ram_base + *offset, value);
}

}  // namespace zarn::cpu::detail

inline uint8_t mem_read8(CpuContext* ctx, uint32_t a) { return zarn::cpu::detail::read<uint8_t>(ctx, a); }
inline uint16_t mem_read16(CpuContext* ctx, uint32_t a) { return zarn::cpu::detail::read<uint16_t>(ctx, a); }
inline uint32_t mem_read32(CpuContext* ctx, uint32_t a) { return zarn::cpu::detail::read<uint32_t>(ctx, a); }
inline uint64_t mem_read64(CpuContext* ctx, uint32_t a) { return zarn::cpu::detail::read<uint64_t>(ctx, a); }
inline void mem_write8(CpuContext* ctx, uint32_t a, uint8_t v) { zarn::cpu::detail::write(ctx, a, v); }
inline void mem_write16(CpuContext* ctx, uint32_t a, uint16_t v) { zarn::cpu::detail::write(ctx, a, v); }
inline void mem_write32(CpuContext* ctx, uint32_t a, uint32_t v) { zarn::cpu::detail::write(ctx, a, v); }
inline void mem_write64(CpuContext* ctx, uint32_t a, uint64_t v) { zarn::cpu::detail::write(ctx, a, v); }

// Floats as their IEEE bit patterns (no conversion, no rounding).
inline float mem_read_f32(CpuContext* ctx, uint32_t a) { return std::bit_cast<float>(mem_read32(ctx, a)); }
inline double mem_read_f64(CpuContext* ctx, uint32_t a) { return std::bit_cast<double>(mem_read64(ctx, a)); }
inline void mem_write_f32(CpuContext* ctx, uint32_t a, float v) { mem_write32(ctx, a, std::bit_cast<uint32_t>(v)); }
inline void mem_write_f64(CpuContext* ctx, uint32_t a, double v) { mem_write64(ctx, a, std::bit_cast<uint64_t>(v)); }
