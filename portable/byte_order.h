// Big-endian loads and stores of unaligned bytes, for formats that keep the console's byte order
// (the GX command stream, its register words and vertex data), and little-endian ones for the
// PC's own files. Header only, any thread.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace zarn::portable {

template <typename T>
inline T load_be(const uint8_t* p) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 2) v = T(__builtin_bswap16(v));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 4) v = T(__builtin_bswap32(v));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 8) v = T(__builtin_bswap64(v));
  return v;
}

template <typename T>
inline void store_be(uint8_t* p, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 2) v = T(__builtin_bswap16(v));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 4) v = T(__builtin_bswap32(v));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 8) v = T(__builtin_bswap64(v));
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline T load_le(const uint8_t* p) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 2) v = T(__builtin_bswap16(v));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 4) v = T(__builtin_bswap32(v));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 8) v = T(__builtin_bswap64(v));
  return v;
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 2) v = T(__builtin_bswap16(v));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 4) v = T(__builtin_bswap32(v));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) == 8) v = T(__builtin_bswap64(v));
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t load_be16(const uint8_t* p) { return load_be<uint16_t>(p); }
inline uint32_t load_be32(const uint8_t* p) { return load_be<uint32_t>(p); }
inline uint64_t load_be64(const uint8_t* p) { return load_be<uint64_t>(p); }
inline float load_be_f32(const uint8_t* p) { return std::bit_cast<float>(load_be<uint32_t>(p)); }

}  // namespace zarn::portable
