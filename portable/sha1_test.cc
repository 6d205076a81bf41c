/*
 * Checks Sha1 against known digests, then against itself: the same data cut into pieces must give
 * the digest of a single update.
 */
#include "portable/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::portable {
namespace {

std::string digest(const std::string& text) {
  Sha1 sha1;
  sha1.update(text.data(), text.size());
  return sha1.finish_hex();
}

TEST(Sha1, StandardVectors) {
  EXPECT_EQ(digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // 1000000 is 15625 * 64, so nothing is left waiting and the padding fills a block of its own.
  EXPECT_EQ(digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Lengths around the padding boundary (55, 56 and 64 bytes).
  EXPECT_EQ(digest(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  // 55 bytes, the 0x80 byte and the 8-byte length make exactly 64; one byte more needs a second
  // block.
  EXPECT_EQ(digest(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  EXPECT_EQ(digest(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

TEST(Sha1, PiecewiseUpdatesEqualOneUpdate) {
  std::vector<uint8_t> data(5000);
  // The i >> 7 term keeps the pattern from repeating every 256 bytes, so blocks differ from one
  // another.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 167 + (i >> 7));
  Sha1 whole;
  whole.update(data.data(), data.size());
  const std::string expected = whole.finish_hex();
  // Steps of 64 leave the buffer empty until the last 8 bytes, while 63 and 65 fill it from a
  // shifting offset.
  for (size_t step : {1u, 7u, 63u, 64u, 65u, 1000u}) {
    Sha1 parts;
    for (size_t at = 0; at < data.size(); at += step) parts.update(data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(parts.finish_hex(), expected) << "step " << step;
  }
}

}  // namespace
}  // namespace zarn::portable
