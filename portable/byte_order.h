// Big-endian loads and stores of unaligned bytes, for formats that keep the console's byte order
// (the GX command stream, its register words and vertex data), and little-endian ones for the
// PC's own files. Header only, any thread.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zarn::portable {

// `v` in `order` from or to the host's order (the same swap both ways).
template <std::endian order, typename T>
inline T in_order(T v) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (order == std::endian::native || sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(uint16_t(v)));
  else if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(uint32_t(v)));
  else return T(__builtin_bswap64(uint64_t(v)));
}

template <typename T>
inline T load_be(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return in_order<std::endian::big>(v);
}

template <typename T>
inline void store_be(uint8_t* p, T v) {
  v = in_order<std::endian::big>(v);
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return in_order<std::endian::little>(v);
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  v = in_order<std::endian::little>(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t load_be16(const uint8_t* p) { return load_be<uint16_t>(p); }
inline uint32_t load_be32(const uint8_t* p) { return load_be<uint32_t>(p); }
inline uint64_t load_be64(const uint8_t* p) { return load_be<uint64_t>(p); }
inline float load_be_f32(const uint8_t* p) { return std::bit_cast<float>(load_be<uint32_t>(p)); }
inline void store_be16(uint8_t* p, uint16_t v) { store_be(p, v); }
inline void store_be32(uint8_t* p, uint32_t v) { store_be(p, v); }
inline void store_be64(uint8_t* p, uint64_t v) { store_be(p, v); }

// Appends `v` to `out` in big-endian order (a stream or file being built).
template <typename T>
inline void append_be(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof v);
  store_be(out.data() + at, v);
}

}  // namespace zarn::portable
