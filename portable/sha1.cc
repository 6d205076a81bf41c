/*
 * Computes SHA-1 over a stream of any piece sizes. Sha1::update tops up a partly filled block
 * first, passes whole blocks to sha1_compress straight from the caller's buffer and keeps the
 * tail, so waiting_ is below 64 between calls. Sha1::finish_hex sends the padding and the length
 * through the same update, which changes the state and ends the stream.
 */
#include "portable/sha1.h"

#include <cstdio>
#include <cstring>

#include "portable/byte_order.h"

namespace zarn::portable {
namespace {

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha1_compress(uint32_t h[5], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The message schedule lives in a 16-word ring, extended in place.
#define W(t) (w[(t)&15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// A round changes only u and x; the next one names the five variables shifted by one place instead
// of moving them. After five rounds the names line up again, hence FIVE.
#define ROUND(v, x, y, z, u, f, k, m) \
  u += rol(v, 5) + (f) + (k) + (m);   \
  x = rol(x, 30);
#define F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define F2(x, y, z) ((x) ^ (y) ^ (z))
#define F3(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define FIVE(t, F, k, M)                         \
  ROUND(a, b, c, d, e, F(b, c, d), k, M(t));     \
  ROUND(e, a, b, c, d, F(a, b, c), k, M(t + 1)); \
  ROUND(d, e, a, b, c, F(e, a, b), k, M(t + 2)); \
  ROUND(c, d, e, a, b, F(d, e, a), k, M(t + 3)); \
  ROUND(b, c, d, e, a, F(c, d, e), k, M(t + 4));
#define R0(t) w[t]
    FIVE(0, F1, 0x5A827999, R0) FIVE(5, F1, 0x5A827999, R0) FIVE(10, F1, 0x5A827999, R0)
    ROUND(a, b, c, d, e, F1(b, c, d), 0x5A827999, w[15]);
    // From here each schedule word is made as it is used: W(16) overwrites w[0] with w[13] ^ w[8]
    // ^ w[2] ^ w[0] rotated by 1. So each W(t) must be evaluated once, in rising order.
    ROUND(e, a, b, c, d, F1(a, b, c), 0x5A827999, W(16));
    ROUND(d, e, a, b, c, F1(e, a, b), 0x5A827999, W(17));
    ROUND(c, d, e, a, b, F1(d, e, a), 0x5A827999, W(18));
    ROUND(b, c, d, e, a, F1(c, d, e), 0x5A827999, W(19));
    FIVE(20, F2, 0x6ED9EBA1, W) FIVE(25, F2, 0x6ED9EBA1, W) FIVE(30, F2, 0x6ED9EBA1, W)
    FIVE(35, F2, 0x6ED9EBA1, W)
    FIVE(40, F3, 0x8F1BBCDC, W) FIVE(45, F3, 0x8F1BBCDC, W) FIVE(50, F3, 0x8F1BBCDC, W)
    FIVE(55, F3, 0x8F1BBCDC, W)
    FIVE(60, F2, 0xCA62C1D6, W) FIVE(65, F2, 0xCA62C1D6, W) FIVE(70, F2, 0xCA62C1D6, W)
    FIVE(75, F2, 0xCA62C1D6, W)
#undef R0
#undef FIVE
#undef F3
#undef F2
#undef F1
#undef ROUND
#undef W
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

void Sha1::update(const void* bytes, size_t length) {
  auto* p = static_cast<const uint8_t*>(bytes);
  total_ += length;
  if (waiting_ > 0) {
    // With 60 bytes waiting and 100 given, 4 complete the block, 64 are hashed in place and 32 are
    // kept.
    const size_t take = length < 64 - waiting_ ? length : 64 - waiting_;
    std::memcpy(block_ + waiting_, p, take);
    waiting_ += take;
    p += take;
    length -= take;
    if (waiting_ < 64) return;
    sha1_compress(h_, block_, 1);
    waiting_ = 0;
  }
  const size_t blocks = length / 64;
  sha1_compress(h_, p, blocks);
  p += blocks * 64;
  length -= blocks * 64;
  std::memcpy(block_, p, length);
  waiting_ = length;
}

std::string Sha1::finish_hex() {
  // Taken before the padding, because update() counts the padding into total_ too.
  const uint64_t bits = total_ * 8;
  uint8_t pad[72] = {0x80};
  // Leaves 8 bytes of the last block for the length: 55 waiting need 1 byte of padding, 56 need 64
  // and so run into another block.
  const size_t pad_length = (waiting_ < 56 ? 56 : 120) - waiting_;
  update(pad, pad_length);
  uint8_t length_bytes[8];
  store_be64(length_bytes, bits);
  update(length_bytes, 8);
  char text[41];
  // Each call writes 8 digits and a NUL that the next one overwrites; the last NUL lands in
  // text[40].
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", h_[i]);
  return std::string(text, 40);
}

}  // namespace zarn::portable
