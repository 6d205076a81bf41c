/*
 * Checks the loads, stores and appends against literal byte sequences, so the expected values do
 * not depend on the host's own order. One buffer serves both halves: loads read a fixed pattern
 * from it, then each store writes into it after it is zeroed.
 */
#include "portable/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zarn::portable {
namespace {

// Each width both ways, at an odd address, against the bytes written out by hand.
TEST(ByteOrder, BigAndLittleEndianValuesAtAnyAddress) {
  // One guard byte, room for the widest value of eight, and one more guard byte.
  uint8_t buffer[10] = {};
  uint8_t* odd = buffer + 1;
  const uint8_t be[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(odd, be, 8);
  EXPECT_EQ(load_be16(odd), 0x0123u);
  EXPECT_EQ(load_be32(odd), 0x01234567u);
  EXPECT_EQ(load_be64(odd), 0x0123456789ABCDEFull);
  // 0x89AB has its top bit set, so as int16_t it is -30293.
  EXPECT_EQ(load_be<int16_t>(odd + 4), int16_t(0x89AB));  // negative: the sign comes from the first byte
  EXPECT_EQ(load_le<uint16_t>(odd), 0x2301u);
  EXPECT_EQ(load_le<uint32_t>(odd), 0x67452301u);
  EXPECT_EQ(load_be_f32(odd), std::bit_cast<float>(0x01234567u));

  const struct {
    void (*store)(uint8_t*);
    std::vector<uint8_t> bytes;
  } stores[] = {
      {[](uint8_t* p) { store_be16(p, 0xBEEF); }, {0xBE, 0xEF}},
      {[](uint8_t* p) { store_be32(p, 0xDEADBEEF); }, {0xDE, 0xAD, 0xBE, 0xEF}},
      {[](uint8_t* p) { store_be64(p, 0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {[](uint8_t* p) { store_le<uint32_t>(p, 0xDEADBEEF); }, {0xEF, 0xBE, 0xAD, 0xDE}},
  };
  for (const auto& s : stores) {
    // Cleared each time, so that a stray write shows up in the guard bytes.
    std::memset(buffer, 0, sizeof buffer);
    s.store(odd);
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + s.bytes.size()), s.bytes);
    EXPECT_EQ(buffer[0], 0) << "nothing before";
    EXPECT_EQ(odd[s.bytes.size()], 0) << "nothing after";
  }

  // Starts with one byte, to show that appending keeps what is there.
  std::vector<uint8_t> built = {0x90};
  append_be(built, uint16_t(0x0102));
  append_be(built, uint32_t(0x03040506));
  EXPECT_EQ(built, (std::vector<uint8_t>{0x90, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace zarn::portable
