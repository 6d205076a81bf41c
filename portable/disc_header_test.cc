#include "portable/disc_header.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zarn::portable::disc_layout {
namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A header as the console's format has it, written at the format's own offsets.
std::vector<uint8_t> fixture() {
  std::vector<uint8_t> h(0x440, 0);
  const char id[] = "ZTTE01";
  std::copy(id, id + 6, h.begin());
  put32(h, 0x18, 0x5D1C9EA3);
  put32(h, 0x1C, 0xC2339F3D);
  put32(h, 0x420, 0x00012340);
  put32(h, 0x424, 0x00456780);
  put32(h, 0x428, 0x00000A64);
  put32(h, 0x42C, 0x00001000);
  return h;
}

TEST(DiscHeader, FieldsReadFromTheirPlacesAndOnlyWhenTheBytesHoldThem) {
  const std::vector<uint8_t> h = fixture();
  struct Case {
    size_t length;
    uint32_t wii_magic, magic, dol, fst, fst_size, fst_max;
  } cases[] = {
      {0x440, 0x5D1C9EA3, 0xC2339F3D, 0x12340, 0x456780, 0xA64, 0x1000},
      {0x42F, 0x5D1C9EA3, 0xC2339F3D, 0x12340, 0x456780, 0xA64, 0},  // the last word cut
      {0x20, 0x5D1C9EA3, 0xC2339F3D, 0, 0, 0, 0},                    // the ID block alone, as start-up reads it first
      {0x1F, 0x5D1C9EA3, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const DiscHeaderFields f = read_disc_header_fields(std::span(h).first(c.length));
    EXPECT_EQ(f.wii_magic, c.wii_magic);
    EXPECT_EQ(f.magic, c.magic);
    EXPECT_EQ(f.dol_offset, c.dol);
    EXPECT_EQ(f.fst_offset, c.fst);
    EXPECT_EQ(f.fst_size, c.fst_size);
    EXPECT_EQ(f.fst_max_size, c.fst_max);
  }
  const DiscHeaderFields whole = read_disc_header_fields(h);
  EXPECT_TRUE(whole.has_magic());
  EXPECT_TRUE(whole.is_wii());
}

// The writer stores the same fields at the same places and leaves the ID and the title alone.
TEST(DiscHeader, WrittenFieldsAreTheFormatsBytes) {
  std::vector<uint8_t> h = fixture();
  std::array<uint8_t, 0x440> written{};
  std::copy(h.begin(), h.begin() + 6, written.begin());
  written[0x20] = 'T';
  write_disc_header_fields(read_disc_header_fields(h), written);
  h[0x20] = 'T';
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), h);
}

}  // namespace
}  // namespace zarn::portable::disc_layout
