// FNV-1a, 64 bits: the digest of the game executable and the fingerprints the graphics bridge
// keeps of guest memory and of the GX stream. Incremental: start from kFnvOffsetBasis and feed
// bytes in any number of pieces. Header only, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zarn::portable {

inline constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

constexpr uint64_t fnv1a64(const uint8_t* bytes, size_t length, uint64_t hash = kFnvOffsetBasis) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace zarn::portable
