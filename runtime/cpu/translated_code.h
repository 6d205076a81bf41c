// The header every translated source includes: the runtime entry points translated code calls
// (the exception and system-instruction support, the floating-point and paired-single support,
// the hook-site host call), the state accessor, compare helpers, and the inline memory paths
// (RAM fast path, memory functions otherwise; pc is stored only on the slow path, the one place
// that can observe it). It lives in the runtime because the shipped program compiles it through
// the translated code; the translator only names it. Game thread only.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/exceptions/locked_cache.h"
#include "runtime/fpu/fp_arith.h"
#include "runtime/fpu/fp_bits.h"
#include "runtime/fpu/fp_estimate.h"
#include "runtime/fpu/fp_fast.h"
#include "runtime/fpu/fpscr.h"
#include "runtime/fpu/paired.h"
#include "runtime/fpu/psq.h"

[[gnu::always_inline]] inline PpcState* q_state(CpuContext* ctx) { return &ctx->state; }

// The inline floating-point forms (operands and FPSCR in the block's locals).
namespace qf = zarn::fpu::fast;

// CR field value (LT 8, GT 4, EQ 2, SO 1) of a signed or unsigned compare.
[[gnu::always_inline]] inline uint32_t q_cmp_s(uint32_t a, uint32_t b, uint32_t xer) {
  int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  return (x < y ? 8u : x > y ? 4u : 2u) | (xer >> 31);
}
[[gnu::always_inline]] inline uint32_t q_cmp_u(uint32_t a, uint32_t b, uint32_t xer) {
  return (a < b ? 8u : a > b ? 4u : 2u) | (xer >> 31);
}

[[gnu::always_inline]] inline double q_f64(uint64_t bits) { return std::bit_cast<double>(bits); }
[[gnu::always_inline]] inline uint64_t q_bits(double v) { return std::bit_cast<uint64_t>(v); }

// What the inline memory paths test, read on entering each block (or cached loop) that
// accesses memory: RAM base and size never change while a chunk runs, and inside a block or
// loop whether stores may go inline changes only through lwarx / stwcx. (inline, which
// update it). A bound counts the RAM offsets at which 8 bytes fit, so an access of up to 8
// bytes takes one compare; the last 7 bytes of RAM go through the memory functions, which
// serve them as well.
struct QMem {
  uint8_t* base;
  uint64_t bound;
  uint64_t store_bound;  // the bound, or 0 while a reservation is held or a write watch is set
};
inline constexpr uint32_t kQWide = 8;  // the widest access the bounds cover
[[gnu::always_inline]] inline uint64_t q_bound(const PpcState* s) {
  return s->ram_size >= kQWide ? uint64_t{s->ram_size} - (kQWide - 1) : 0;
}
// The context keeps the RAM size 0 while it has no RAM, so the bound alone guards the fast path.
[[gnu::always_inline]] inline QMem q_mem(const PpcState* s) {
  bool stores = !s->reservation_valid && !zarn_write_watch.fn;
  const uint64_t bound = q_bound(s);
  return {s->ram_base, bound, stores ? bound : 0};
}
// For a block that only loads: the store bound is never read.
[[gnu::always_inline]] inline QMem q_mem_loads(const PpcState* s) { return {s->ram_base, q_bound(s), 0}; }

// Whether an access of n bytes goes inline, with its RAM offset; false sends it to the memory
// functions. Only the
// cached mirror (0x80000000) goes inline: one subtraction maps it to the offset and every
// lower address far beyond RAM. The uncached mirror, rare in game code, takes the memory
// functions' own RAM path.
[[gnu::always_inline]] inline bool q_ram_within(uint64_t bound, uint32_t ea, uint32_t n, uint64_t& off) {
  off = uint64_t{ea} - zarn::cpu::kCachedBase;
  return n <= kQWide ? off < bound : bound + (kQWide - 1) >= n && off <= bound + (kQWide - 1) - n;
}
[[gnu::always_inline]] inline bool q_ram(const QMem& m, uint32_t ea, uint32_t n, uint64_t& off) {
  return q_ram_within(m.bound, ea, n, off);
}
[[gnu::always_inline]] inline bool q_ram_store(const QMem& m, uint32_t ea, uint32_t n, uint64_t& off) {
  return q_ram_within(m.store_bound, ea, n, off);
}

[[gnu::cold, gnu::noinline]] inline uint64_t q_slow_ld(CpuContext* c, uint32_t ea, uint32_t n, uint32_t pc) {
  c->state.pc = pc;
  switch (n) {
    case 1: return mem_read8(c, ea);
    case 2: return mem_read16(c, ea);
    case 4: return mem_read32(c, ea);
    default: return mem_read64(c, ea);
  }
}
// The translator's tests build their fixtures with this defined: a store to RAM leaves the
// same bytes on either path, so only the count tells which one it took.
#ifdef QUILLET_COUNT_SLOW_STORES
inline uint64_t q_slow_stores = 0;
#endif
[[gnu::cold, gnu::noinline]] inline void q_slow_st(CpuContext* c, uint32_t ea, uint64_t v, uint32_t n, uint32_t pc) {
#ifdef QUILLET_COUNT_SLOW_STORES
  ++q_slow_stores;
#endif
  c->state.pc = pc;
  switch (n) {
    case 1: mem_write8(c, ea, static_cast<uint8_t>(v)); break;
    case 2: mem_write16(c, ea, static_cast<uint16_t>(v)); break;
    case 4: mem_write32(c, ea, static_cast<uint32_t>(v)); break;
    default: mem_write64(c, ea, v); break;
  }
}

// Big-endian guest values of 1, 2, 4 and 8 bytes in host order.
[[gnu::always_inline]] inline uint8_t q_swap(uint8_t v) { return v; }
[[gnu::always_inline]] inline uint16_t q_swap(uint16_t v) { return __builtin_bswap16(v); }
[[gnu::always_inline]] inline uint32_t q_swap(uint32_t v) { return __builtin_bswap32(v); }
[[gnu::always_inline]] inline uint64_t q_swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
[[gnu::always_inline]] inline T q_load(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  uint64_t o;
  if (q_ram(m, ea, sizeof(T), o)) [[likely]] {
    T v;
    std::memcpy(&v, m.base + o, sizeof(T));
    return q_swap(v);
  }
  return static_cast<T>(q_slow_ld(c, ea, sizeof(T), pc));
}
template <typename T>
[[gnu::always_inline]] inline void q_store(CpuContext* c, const QMem& m, uint32_t ea, T v, uint32_t pc) {
  uint64_t o;
  if (q_ram_store(m, ea, sizeof(T), o)) [[likely]] {
    T x = q_swap(v);
    std::memcpy(m.base + o, &x, sizeof(T));
    return;
  }
  q_slow_st(c, ea, v, sizeof(T), pc);
}

[[gnu::always_inline]] inline uint32_t q_ld8(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  return q_load<uint8_t>(c, m, ea, pc);
}
[[gnu::always_inline]] inline uint32_t q_ld16(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  return q_load<uint16_t>(c, m, ea, pc);
}
[[gnu::always_inline]] inline uint32_t q_ld32(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  return q_load<uint32_t>(c, m, ea, pc);
}
[[gnu::always_inline]] inline uint64_t q_ld64(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  return q_load<uint64_t>(c, m, ea, pc);
}
[[gnu::always_inline]] inline void q_st8(CpuContext* c, const QMem& m, uint32_t ea, uint32_t v, uint32_t pc) {
  q_store(c, m, ea, static_cast<uint8_t>(v), pc);
}
[[gnu::always_inline]] inline void q_st16(CpuContext* c, const QMem& m, uint32_t ea, uint32_t v, uint32_t pc) {
  q_store(c, m, ea, static_cast<uint16_t>(v), pc);
}
[[gnu::always_inline]] inline void q_st32(CpuContext* c, const QMem& m, uint32_t ea, uint32_t v, uint32_t pc) {
  q_store(c, m, ea, v, pc);
}
[[gnu::always_inline]] inline void q_st64(CpuContext* c, const QMem& m, uint32_t ea, uint64_t v, uint32_t pc) {
  q_store(c, m, ea, v, pc);
}

// String loads and stores (lswi, lswx, stswi, stswx): n bytes (0 to 128) at ea, packed into
// words high byte first; a load zero-fills the rest of its last word. A string wholly in RAM
// goes inline; any other goes byte by byte, each byte with its own test, so the bytes of a
// string that runs into hardware registers or unmapped space reach the memory functions.
[[gnu::always_inline]] inline void q_lsw(CpuContext* c, const QMem& m, uint32_t ea, uint32_t n, uint32_t* w,
                                         uint32_t pc) {
  uint64_t o;
  const bool in_ram = q_ram(m, ea, n, o);
  for (uint32_t i = 0; i < (n + 3) / 4; ++i) w[i] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t b = in_ram ? m.base[o + i] : q_ld8(c, m, ea + i, pc);
    w[i / 4] |= b << (24 - 8 * (i % 4));
  }
}
[[gnu::always_inline]] inline void q_stsw(CpuContext* c, const QMem& m, uint32_t ea, uint32_t n, const uint32_t* w,
                                          uint32_t pc) {
  uint64_t o;
  const bool in_ram = q_ram_store(m, ea, n, o);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
    if (in_ram) m.base[o + i] = b;
    else q_st8(c, m, ea + i, b, pc);
  }
}
// A string load whose registers (count from first, wrapping from r31 to r0) include its
// address register r (r0 also when the instruction names 0 as base): the invalid form, which
// raises an illegal-instruction program exception.
[[gnu::always_inline]] inline bool q_string_covers(uint32_t first, uint32_t count, uint32_t r) {
  return ((r - first) & 31u) < count;
}

// dcbz: zeroes the 32-byte block that holds ea.
[[gnu::always_inline]] inline void q_dcbz(CpuContext* c, const QMem& m, uint32_t ea, uint32_t pc) {
  ea &= ~31u;
  uint64_t o;
  if (q_ram_store(m, ea, 32, o)) { std::memset(m.base + o, 0, 32); return; }
  for (uint32_t i = 0; i < 32; i += 4) q_slow_st(c, ea + i, 0, 4, pc);
}

// lwarx / stwcx.: one reservation of a 32-byte granule. stwcx. stores only while the
// reservation is held on the same granule; the reservation ends either way.
[[gnu::always_inline]] inline uint32_t q_lwarx(CpuContext* c, QMem& m, uint32_t ea, uint32_t pc) {
  uint32_t v = q_ld32(c, m, ea, pc);
  c->state.reservation_addr = ea;
  c->state.reservation_valid = 1;
  m.store_bound = 0;
  return v;
}
[[gnu::always_inline]] inline uint32_t q_stwcx(CpuContext* c, QMem& m, uint32_t ea, uint32_t v, uint32_t pc) {
  PpcState* s = &c->state;
  bool ok = s->reservation_valid == 1 && ((ea ^ s->reservation_addr) & 0xBFFFFFE0u) == 0;
  s->reservation_valid = 0;
  m = q_mem(s);
  if (ok) q_st32(c, m, ea, v, pc);
  return ok;
}

// Single loads and stores: normal values inline, the rest through the exact conversions.
// Widening is exact, and the host's does it for every single but a NaN, which it would quiet:
// a NaN keeps its payload (and a signalling NaN stays signalling) by moving the bits. The NaN
// test on the value is cheaper than one on the bits.
[[gnu::always_inline]] inline double q_extend_f32(uint32_t w) {
  const float x = std::bit_cast<float>(w);
  if (x == x) [[likely]] return static_cast<double>(x);
  return q_f64((uint64_t{w >> 31} << 63) | (0x7FFull << 52) | (uint64_t{w & 0x7FFFFF} << 29));
}
[[gnu::always_inline]] inline uint32_t q_to_f32(double d) {
  uint64_t x = q_bits(d);
  uint32_t e = static_cast<uint32_t>(x >> 52) & 0x7FF;
  if (e < 0x381 && (x & 0x7FFFFFFFFFFFFFFFull) != 0) return f64_to_f32(d);
  return static_cast<uint32_t>(((x >> 32) & 0xC0000000u) | ((x >> 29) & 0x3FFFFFFFu));
}

// Quantized loads and stores: GQR type 0 (floats) inline when the access is legal and in
// RAM (true); false leaves the registers alone for psq_load / psq_store.
[[gnu::always_inline]] inline bool q_psq_enabled(const PpcState* s, bool indexed) {
  return (s->hid2 & 0x20000000u) && (indexed || (s->hid2 & 0x80000000u));
}
[[gnu::always_inline]] inline bool q_psq_l(const PpcState* s, const QMem& m, uint32_t ea, bool w, uint32_t i, bool indexed,
                                           double& x, double& y) {
  uint64_t o;
  const bool in_ram = q_ram(m, ea, w ? 4 : 8, o);
  if (((s->gqr[i] >> 16) & 7) != 0 || (ea & 3) != 0 || !q_psq_enabled(s, indexed) || !in_ram) [[unlikely]] return false;
  uint32_t a, b;
  std::memcpy(&a, m.base + o, 4);
  x = q_extend_f32(__builtin_bswap32(a));
  if (w) {
    y = 1.0;
  } else {
    std::memcpy(&b, m.base + o + 4, 4);
    y = q_extend_f32(__builtin_bswap32(b));
  }
  return true;
}
[[gnu::always_inline]] inline bool q_psq_st(const PpcState* s, const QMem& m, uint32_t ea, bool w, uint32_t i, bool indexed,
                                            double x, double y) {
  uint64_t o;
  const bool in_ram = q_ram_store(m, ea, w ? 4 : 8, o);
  if ((s->gqr[i] & 7) != 0 || (ea & 3) != 0 || !q_psq_enabled(s, indexed) || !in_ram) [[unlikely]] return false;
  uint32_t a = __builtin_bswap32(zarn::fpu::psq_float_bits(x));
  std::memcpy(m.base + o, &a, 4);
  if (!w) {
    uint32_t b = __builtin_bswap32(zarn::fpu::psq_float_bits(y));
    std::memcpy(m.base + o + 4, &b, 4);
  }
  return true;
}
