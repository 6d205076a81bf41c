// Big-endian values, the console's byte order: the one helper for guest RAM bytes and for the
// console's file formats (DOL, REL, disc, card saves, ELF for PowerPC), used by the runtime,
// the extractor and the build tools alike. Callers check bounds first: these helpers read and
// write exactly where they are told. Pure functions, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "portable/byte_order.h"

namespace zarn::be {

// The loads and stores are portable/byte_order.h's (one swap for every byte-order helper).
inline uint16_t load16(const uint8_t* p) { return portable::load_be<uint16_t>(p); }
inline uint32_t load32(const uint8_t* p) { return portable::load_be<uint32_t>(p); }
inline uint64_t load64(const uint8_t* p) { return portable::load_be<uint64_t>(p); }
inline void store16(uint8_t* p, uint16_t v) { portable::store_be(p, v); }
inline void store32(uint8_t* p, uint32_t v) { portable::store_be(p, v); }
inline void store64(uint8_t* p, uint64_t v) { portable::store_be(p, v); }
inline void append16(std::vector<uint8_t>& out, uint16_t v) { portable::append_be(out, v); }
inline void append32(std::vector<uint8_t>& out, uint32_t v) { portable::append_be(out, v); }
inline uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }
inline void pad_to(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment) out.push_back(0);
}

}  // namespace zarn::be
