#include "runtime/cpu/guest_address.h"

#include <gtest/gtest.h>

namespace zarn::cpu {
namespace {

constexpr long kNone = -1;
long as_long(std::optional<uint32_t> o) { return o ? long(*o) : kNone; }

// Each address through the three rules, on 24 MiB of RAM: where the mirrors begin and end, the
// end of RAM, the physical range below the mirrors and what lies between them.
TEST(GuestAddress, EachRuleOverTheEdgesOfTheMap) {
  constexpr uint32_t kRam = 0x1800000;
  struct Case {
    uint32_t address, length;
    long mirror, mirror_or_physical, cached;
  } cases[] = {
      {0x80000000, 4, 0, 0, 0},
      {0x80001234, 2, 0x1234, 0x1234, 0x1234},
      {0x817FFFFC, 4, 0x17FFFFC, 0x17FFFFC, 0x17FFFFC},  // the last word of RAM
      {0x817FFFFD, 4, kNone, kNone, kNone},              // across the end
      {0x81800000, 0, 0x1800000, 0x1800000, 0x1800000},  // nothing, at the end
      {0x81800000, 1, kNone, kNone, kNone},
      {0x80000010, 0xFFFFFFFF, kNone, kNone, kNone},  // a length that would wrap
      {0xBFFFFFFC, 4, kNone, kNone, kNone},
      {0xC0000000, 4, 0, 0, kNone},  // the uncached mirror: not the cached one
      {0xC17FFFFC, 4, 0x17FFFFC, 0x17FFFFC, kNone},
      {0xC1800000, 1, kNone, kNone, kNone},
      {0xC8000000, 4, kNone, kNone, kNone},  // the frame buffer
      {0xCC008000, 4, kNone, kNone, kNone},  // hardware registers
      {0xE0000000, 4, kNone, kNone, kNone},  // the locked cache
      {0xFFFFFFFF, 1, kNone, kNone, kNone},
      {0x00000000, 4, kNone, 0, kNone},  // physical: only where physical addresses count
      {0x017FFFFC, 4, kNone, 0x17FFFFC, kNone},
      {0x01800000, 1, kNone, kNone, kNone},
      {0x40000000, 4, kNone, kNone, kNone},  // no mirror: a mask of the top bits would read 0
      {0x40001000, 4, kNone, kNone, kNone},
      {0x7FFFFFFF, 1, kNone, kNone, kNone},  // just below the cached mirror
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.address << " + " << c.length);
    EXPECT_EQ(as_long(mirror_offset(c.address, c.length, kRam)), c.mirror);
    EXPECT_EQ(as_long(mirror_or_physical_offset(c.address, c.length, kRam)), c.mirror_or_physical);
    EXPECT_EQ(as_long(cached_offset(c.address, c.length, kRam)), c.cached);
  }
}

// The build's 25 MiB hold the module slots above the console's 24 MiB; the hardware reaches
// only those 24 MiB, and a smaller RAM (a test's) wholly.
TEST(GuestAddress, RamAboveTheConsolesIsAddressedButNotReachedByTheHardware) {
  constexpr uint32_t kBuildRam = 0x1900000;
  EXPECT_EQ(as_long(mirror_offset(kConsoleRamEnd, 4, kBuildRam)), 0x1800000);
  EXPECT_EQ(as_long(cached_offset(0x818FFFFC, 4, kBuildRam)), 0x18FFFFC);
  EXPECT_EQ(as_long(mirror_or_physical_offset(kConsoleRamEnd, 4, console_ram(kBuildRam))), kNone);
  const struct {
    uint32_t ram, reached;
  } sizes[] = {{kBuildRam, 0x1800000}, {0x1800000, 0x1800000}, {0x10000, 0x10000}, {0, 0}};
  for (const auto& s : sizes) EXPECT_EQ(console_ram(s.ram), s.reached) << std::hex << s.ram;
  EXPECT_EQ(kConsoleRamEnd, 0x81800000u);
}

}  // namespace
}  // namespace zarn::cpu
