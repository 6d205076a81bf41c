#include "runtime/hle/rel_link.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/hle/hle_test_support.h"

namespace {

using zarn::os::RelInfo;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Reloc {
  uint16_t distance;
  uint8_t type, section;
  uint32_t addend;
};

// A small REL: sections 0 (none), 1 text at 0x80 (0x40 bytes, executable), 2 data at 0xC0
// (0x20 bytes), 3 BSS (0x10 bytes); the image ends at 0xE0; imports and relocations follow.
struct TestRel {
  std::vector<uint8_t> file;
  RelInfo info{};

  TestRel(uint32_t id, const std::vector<Reloc>& own, const std::vector<Reloc>& absolute,
          const std::vector<Reloc>& other_module = {}) {
    file.assign(0xE0, 0);
    put32(file, 0x00, id);
    put32(file, 0x0C, 4);     // sections
    put32(file, 0x10, 0x4C);  // section table
    put32(file, 0x1C, 2);     // version
    put32(file, 0x4C + 8, 0x80 | 1), put32(file, 0x4C + 12, 0x40);
    put32(file, 0x4C + 16, 0xC0), put32(file, 0x4C + 20, 0x20);
    put32(file, 0x4C + 24, 0), put32(file, 0x4C + 28, 0x10);
    for (int i = 0; i < 16; ++i) put32(file, 0x80 + 4 * i, 0x60000000);  // nops
    file[0x30] = 1;
    put32(file, 0x34, 0x8);  // prolog: text + 8
    uint32_t imports = uint32_t(file.size());
    uint32_t lists = 3;
    file.resize(file.size() + 8 * lists, 0);
    put32(file, 0x28, imports);
    put32(file, 0x2C, 8 * lists);
    const std::vector<Reloc>* groups[3] = {&own, &absolute, &other_module};
    uint32_t modules[3] = {id, 0, id + 7};
    put32(file, 0x24, uint32_t(file.size()));
    for (int g = 0; g < 3; ++g) {
      put32(file, imports + 8 * g, modules[g]);
      put32(file, imports + 8 * g + 4, uint32_t(file.size()));
      for (const Reloc& r : *groups[g]) {
        size_t at = file.size();
        file.resize(at + 8);
        file[at] = uint8_t(r.distance >> 8), file[at + 1] = uint8_t(r.distance);
        file[at + 2] = r.type, file[at + 3] = r.section;
        put32(file, at + 4, r.addend);
      }
      size_t at = file.size();
      file.resize(at + 8, 0);
      file[at + 2] = 203;
    }
    info.id = id;
    info.load_address = 0x81800000 + (id - 1) * 0x10000;
    info.file_size = uint32_t(file.size());
    info.image_size = 0xE0;
    info.bss_address = info.load_address + 0xE0;
    info.bss_size = 0x10;
    info.tail = (info.bss_address + 0x10 + 31) & ~31u;
    info.slot_end = info.load_address + 0x10000;
    info.crc32 = zarn::os::crc32(file.data(), file.size());
    info.name = "testrel";
  }
};

TEST(RelReference, RelocationTypes) {
  // Own-module relocations: data section 2 (0x818000C0) and BSS 3 (0x818000E0) as targets.
  TestRel rel(1,
              {{0, 202, 1, 0},
               {0x00, 1, 2, 0x4},       // text+0: ADDR32 -> data + 4
               {0x04, 4, 2, 0x0},       // text+4: ADDR16_LO(2 bytes)
               {0x04, 5, 2, 0x0},       // text+8: ADDR16_HI
               {0x04, 6, 3, 0x8000},    // text+C: ADDR16_HA of bss + 0x8000
               {0x04, 10, 1, 0x30},     // text+10: REL24 to text + 0x30
               {0x04, 11, 1, 0x14},     // text+14: REL14 to text + 0x14 (itself)
               {0x04, 2, 2, 0x0},       // text+18: ADDR24
               {0x04, 201, 0, 0},       // text+1C: nop record
               {0x00, 203, 0, 0}},
              {{0, 202, 2, 0}, {0x8, 1, 0, 0x80001234}},  // data+8: absolute
              {{0, 202, 2, 0}, {0xC, 1, 0, 0xFFFFFFFF}});  // another module: ignored
  std::vector<uint8_t> f = rel.file;
  put32(f, 0x80 + 0x10, 0x48000001);  // bl with its link bit
  put32(f, 0x80 + 0x14, 0x41820000);  // beq
  std::string reason;
  ASSERT_TRUE(zarn::os::relocate_rel_reference(f.data(), f.size(), rel.info, &reason)) << reason;
  EXPECT_EQ(get32(f, 0x80), 0x818000C4u);
  EXPECT_EQ(get32(f, 0x84) >> 16, 0x00C0u);
  EXPECT_EQ(get32(f, 0x88) >> 16, 0x8180u);
  EXPECT_EQ(get32(f, 0x8C) >> 16, 0x8181u);                 // (0x818000E0 + 0x8000 + 0x8000) >> 16
  EXPECT_EQ(get32(f, 0x90), 0x48000001u | 0x20);            // 0x818000B0 - 0x81800090
  EXPECT_EQ(get32(f, 0x94), 0x41820000u);                   // branch to itself: displacement 0
  EXPECT_EQ(get32(f, 0x98), 0x60000000u | (0x818000C0u & 0x03FFFFFC));
  EXPECT_EQ(get32(f, 0xC8), 0x80001234u);
  EXPECT_EQ(get32(f, 0xCC), 0u);  // another module's import is left alone
}

TEST(RelReference, RefusedInput) {
  struct Case {
    const char* name;
    std::vector<Reloc> own;
    void (*edit)(std::vector<uint8_t>&);
    const char* reason;
  } cases[] = {
      {"type 12", {{0, 202, 1, 0}, {0, 12, 2, 0}}, nullptr, "unsupported relocation type 12"},
      {"past the section", {{0, 202, 1, 0}, {0x3E, 1, 2, 0}}, nullptr, "relocation outside its section (1+3E)"},
      {"into the BSS", {{0, 202, 3, 0}, {0, 1, 2, 0}}, nullptr, "relocation outside its section (3+0)"},
      {"too many sections", {}, [](std::vector<uint8_t>& f) { put32(f, 0x0C, 65); }, "inconsistent header"},
      {"imports outside the file", {}, [](std::vector<uint8_t>& f) { put32(f, 0x2C, 0xFFFFFFF8); },
       "inconsistent header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRel rel(1, c.own, {});
    if (c.edit) c.edit(rel.file);
    std::string reason;
    EXPECT_FALSE(zarn::os::relocate_rel_reference(rel.file.data(), rel.file.size(), rel.info, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

// The game's OSLink and OSUnlink as hand-written chunks: they record the module in the OS
// module list and zero its BSS (the relocation itself is the reference relocation's job here).
constexpr uint32_t kGameOsLink = 0x80006000, kGameOsUnlink = 0x80006100;
uint32_t game_oslink(CpuContext* ctx) {
  ctx->state.budget -= 1;
  uint32_t module = ctx->state.gpr[3];
  mem_write32(ctx, zarn::os::kOsModuleList, module);
  mem_write32(ctx, module + 4, 0);
  for (uint32_t i = 0; i < 0x10; i += 4) mem_write32(ctx, ctx->state.gpr[4] + i, 0);
  ctx->state.gpr[3] = 1;
  ctx->state.pc = ctx->state.lr;
  return 0;
}
uint32_t game_osunlink(CpuContext* ctx) {
  ctx->state.budget -= 1;
  bool listed = mem_read32(ctx, zarn::os::kOsModuleList) == ctx->state.gpr[3];
  if (listed) mem_write32(ctx, zarn::os::kOsModuleList, 0);
  ctx->state.gpr[3] = listed ? 1 : 0;
  ctx->state.pc = ctx->state.lr;
  return 0;
}

class RelLink : public zarn::hle::test::HleTest {
 protected:
  void SetUp() override {
    HleTest::SetUp();
    add(0, kGameOsLink, game_oslink);
    add(0, kGameOsUnlink, game_osunlink);
    testing::internal::CaptureStderr();
    zarn_hle_install(ctx, kGameOsLink, "OSLink", zarn::os::oslink_native);
    zarn_hle_install(ctx, kGameOsUnlink, "OSUnlink", zarn::os::osunlink_native);
    testing::internal::GetCapturedStderr();
    zarn::os::set_rel_table(ctx, &rel_.info, 1);
    s->gpr[1] = 0x81000000;
  }
  void TearDown() override {
    zarn::os::set_rel_table(ctx, nullptr, 0);
    HleTest::TearDown();
  }
  void place(uint32_t buffer, const std::vector<uint8_t>& file) {
    for (size_t i = 0; i < file.size(); ++i) mem_write8(ctx, buffer + uint32_t(i), file[i]);
  }
  uint32_t call(uint32_t target, uint32_t a, uint32_t b = 0) {
    uint32_t args[2] = {a, b}, r3 = 0xFFFF;
    EXPECT_TRUE(zarn_hle_call_guest_sync(ctx, target, args, 2, 1000, &r3));
    return r3;
  }
  TestRel rel_{1, {{0, 202, 1, 0}, {0, 1, 2, 0}}, {}};
};

TEST_F(RelLink, LinkMovesToTheFixedSlotAndUnlinkAllowsRelinking) {
  const uint32_t buffer = 0x80400000, bss = 0x80410000;
  place(buffer, rel_.file);
  EXPECT_EQ(call(kGameOsLink, buffer, bss), 1u);
  EXPECT_EQ(mem_read32(ctx, zarn::os::kOsModuleList), rel_.info.load_address);
  uint32_t linked = 0;
  EXPECT_TRUE(zarn::os::rel_linked(ctx, 0, &linked));
  EXPECT_EQ(linked, buffer);
  EXPECT_TRUE(zarn::os::module_listed(ctx, rel_.info.load_address));
  // The tables moved behind the fixed BSS, and the header points at them.
  uint32_t delta = rel_.info.tail - (rel_.info.load_address + rel_.info.image_size);
  EXPECT_EQ(mem_read32(ctx, rel_.info.load_address + 0x28), get32(rel_.file, 0x28) + delta);
  EXPECT_EQ(mem_read32(ctx, rel_.info.tail), rel_.info.id);  // the first import entry: own module
  EXPECT_EQ(mem_read32(ctx, buffer + 0x28), get32(rel_.file, 0x28) + delta);  // header copied back

  // A second link (of a fresh copy) fails while linked; after unlinking through the game's
  // buffer it works again.
  place(0x80600000, rel_.file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(kGameOsLink, 0x80600000, bss), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is already linked (buffer 80400000)"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(kGameOsUnlink, buffer), 1u);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(zarn::os::rel_linked(ctx, 0, nullptr));
  const uint32_t buffer2 = 0x80500000;
  place(buffer2, rel_.file);
  EXPECT_EQ(call(kGameOsLink, buffer2, bss), 1u);
  EXPECT_TRUE(zarn::os::rel_linked(ctx, 0, &linked));
  EXPECT_EQ(linked, buffer2);
  EXPECT_EQ(call(kGameOsUnlink, rel_.info.load_address), 1u);  // the fixed address works too
  EXPECT_FALSE(zarn::os::rel_linked(ctx, 0, nullptr));
}

TEST_F(RelLink, ChangedFileFailsAndStopsWithAnError) {
  std::vector<uint8_t> changed = rel_.file;
  changed[0x90] ^= 1;
  place(0x80400000, changed);
  testing::internal::CaptureStderr();
  uint32_t args[2] = {0x80400000, 0x80410000}, r3 = 0xFFFF;
  zarn_hle_call_guest_sync(ctx, kGameOsLink, args, 2, 1000, &r3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r3, 0u);
  EXPECT_NE(err.find("is not the recompiled file (CRC-32"), std::string::npos) << err;
  EXPECT_EQ(ctx->stop_reason, StopReason::wrong_module);
  EXPECT_STREQ(zarn_stop_reason_name(ctx->stop_reason),
               "stop requested (wrong module file: not the one that was recompiled)");
  EXPECT_FALSE(zarn::os::rel_linked(ctx, 0, nullptr));
}

// The disc file the drive says it read into the module's buffer (0x80400000), or none.
const zarn::boot::FstFile* read_into_buffer = nullptr;
const zarn::boot::FstFile* file_read_into(const CpuContext*, uint32_t address) {
  return address == 0x80400000 ? read_into_buffer : nullptr;
}

// Bytes that cannot be a module (what a file table entry pointing at the disc header, or a
// zeroed file, gives the game) fail the link and stop the run as a wrong module file does,
// instead of running as a module that was not recompiled. Where the drive knows the disc file
// it read them from, the message names it, and the module named after that file.
TEST_F(RelLink, BytesThatAreNoModuleFailAndStopWithAnError) {
  std::vector<uint8_t> disc_header(rel_.file.size(), 0);
  std::memcpy(disc_header.data(), "ZTTE01", 6);
  put32(disc_header, 0x1C, 0xC2339F3D);  // the disc magic, where a REL has its version
  // Of a module that is not in the table (one that is goes by its CRC-32).
  const std::vector<uint8_t> unknown = TestRel(9, {}, {}).file;
  std::vector<uint8_t> id_zero = unknown, version_zero = unknown, version_four = unknown;
  put32(id_zero, 0, 0);
  put32(version_zero, 0x1C, 0);
  put32(version_four, 0x1C, 4);
  const std::vector<uint8_t> zeros(rel_.file.size(), 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* read_from;  // the disc file the drive read into the buffer, or null
    std::string message;
  } cases[] = {
      {"zeroed file", zeros, nullptr, "(module id 0, version 0)"},
      {"disc header", disc_header, nullptr, "(module id 1515476037, version 3258163005)"},
      {"id of the main program", id_zero, nullptr, "(module id 0, version 2)"},
      {"version 0", version_zero, nullptr, "(module id 9, version 0)"},
      {"version 4", version_four, nullptr, "(module id 9, version 4)"},
      {"zeroed module file", zeros, "rel/testrel.rel",
       "(module id 0, version 0; read from the disc's files/rel/testrel.rel, by its name the file of recompiled "
       "module 1 (testrel))"},
      {"disc header through the module's entry", disc_header, "testrel.rel",
       "(module id 1515476037, version 3258163005; read from the disc's files/testrel.rel, by its name the file of "
       "recompiled module 1 (testrel))"},
      {"file named after no module", zeros, "rel/testrel.rel.bak",
       "(module id 0, version 0; read from the disc's files/rel/testrel.rel.bak)"},
      {"module name inside another name", zeros, "rel/oldtestrel.rel",
       "(module id 0, version 0; read from the disc's files/rel/oldtestrel.rel)"},
      {"name bytes that are not text", zeros, "rel/\x01\\\xFF.rel",
       "(module id 0, version 0; read from the disc's files/rel/\\x01\\x5C\\xFF.rel)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->stop_reason = StopReason::none;
    const zarn::boot::FstFile read_from{c.read_from ? c.read_from : "", 0x1000, uint32_t(c.file.size())};
    read_into_buffer = c.read_from ? &read_from : nullptr;
    hle_.disc_file_read_into = file_read_into;
    place(0x80400000, c.file);
    testing::internal::CaptureStderr();
    uint32_t args[2] = {0x80400000, 0x80410000}, r3 = 0xFFFF;
    zarn_hle_call_guest_sync(ctx, kGameOsLink, args, 2, 1000, &r3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r3, 0u);
    EXPECT_EQ(err.find("zarn hle: OSLink: the module loaded at 80400000 is no REL file " + c.message +
                       ": the disc gave the game other bytes than one of its recompiled modules\n"),
              0u)
        << err;
    EXPECT_EQ(ctx->stop_reason, StopReason::wrong_module);
    EXPECT_EQ(mem_read32(ctx, zarn::os::kOsModuleList), 0u) << "the game's OSLink ran";
    EXPECT_FALSE(zarn::os::rel_linked(ctx, 0, nullptr));
  }
  read_into_buffer = nullptr;
  hle_.disc_file_read_into = nullptr;
}

TEST_F(RelLink, AlreadyAtItsSlotOrUnknownModuleLinksUnchanged) {
  place(rel_.info.load_address, rel_.file);
  EXPECT_EQ(call(kGameOsLink, rel_.info.load_address, 0x80410000), 1u);
  EXPECT_FALSE(zarn::os::rel_linked(ctx, 0, nullptr));  // no move, no record
  TestRel other(9, {}, {});
  place(0x80400000, other.file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(kGameOsLink, 0x80400000, 0x80410000), 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("OSLink of module 9, which was not recompiled"),
            std::string::npos);
}

TEST_F(RelLink, TablesThatWouldPassTheSlotEndAreRefused) {
  RelInfo tight = rel_.info;
  tight.slot_end = tight.tail + 8;  // the tables are longer than 8 bytes
  zarn::os::set_rel_table(ctx, &tight, 1);
  place(0x80400000, rel_.file);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(kGameOsLink, 0x80400000, 0x80410000), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("do not fit below the slot end"), std::string::npos);
}

}  // namespace
