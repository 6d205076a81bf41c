#include "runtime/cpu/guest_ram.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The boot loader, the REL linking, the SDK recognition and the busy-wait recognizer take
// bytes of the cached mirror through one check: the whole range inside RAM, never the
// uncached mirror, never past the end.
TEST(GuestRamCachedBytes, OnlyWholeRangesOfTheCachedMirror) {
  std::vector<uint8_t> bytes(0x1000);
  const GuestRam ram(bytes.data(), uint32_t(bytes.size()));
  struct Case {
    uint32_t address, length;
    long offset;  // -1: no pointer
  } cases[] = {
      {0x80000000, 4, 0},          {0x80000FFC, 4, 0xFFC},  {0x80001000, 0, 0x1000},
      {0x80000FFD, 4, -1},         {0x80001000, 1, -1},     {0x80000000, 0x1001, -1},
      {0x80000010, 0xFFFFFFFF, -1}, {0xC0000000, 4, -1},     {0x00000000, 4, -1},
      {0x90000000, 4, -1},         {0x40000000, 4, -1},     {0xFFFFFFFC, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address << " + " << c.length);
    uint8_t* p = ram.cached_bytes(c.address, c.length);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, bytes.data() + c.offset);
    }
  }
  EXPECT_EQ(GuestRam(nullptr, 0x1000).cached_bytes(0x80000000, 4), nullptr);  // no RAM
}

}  // namespace
