/*
 * Checks the REL writer, parser and relocator against each other, using a small ELF built in
 * memory. Fixture describes a relocatable object, and build turns it into ELF bytes, parses those
 * and calls write_rel. The tests then inspect the result with parse_rel, patch it with
 * relocate_rel, or expect an error. The tables of bad inputs start from the good fixture and
 * change one thing per case, which ties a refusal to that change. Load addresses and the address
 * of OSReport are fixed constants, so the expected words can be worked out by hand.
 */
#include "tools/rel/rel.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf_builder.h"
#include "tools/rel/rel_writer.h"

namespace zarn::rel {
namespace {

using elf::kShfAlloc;
using elf::kShfExec;
using elf::kShfWrite;

constexpr uint32_t kLoad = 0x81800000, kBss = 0x81810000, kOSReport = 0x80004560;

// Big-endian bytes of the list. pad_to can only lengthen the result with zeros, since the larger
// of both sizes is taken.
std::vector<uint8_t> words(std::initializer_list<uint32_t> list, size_t pad_to = 0) {
  std::vector<uint8_t> out;
  for (uint32_t w : list) be::append32(out, w);
  out.resize(std::max(out.size(), pad_to), 0);
  return out;
}

// One object with patched code, patched data, a large read-only section and a BSS. The indices are
// kept because add_rela needs them and because the assertions use the same numbers to index
// Module::sections.
struct Fixture {
  elf::Builder b{elf::kTypeRel};
  uint32_t text, data, big, bss, s_text, s_data, s_bss, s_f, s_report;
  Fixture() {
    // bl OSReport; lis r3,var@ha; addi r3,r3,var@l; beq f; blr ...
    text = b.add_section(".text", elf::kShtProgbits, kShfAlloc | kShfExec, 0,
                         words({0x48000001, 0x3C600000, 0x38630000, 0x41820000, 0x4E800020}, 0x40), 4);
    // 0x48000000 and 0x40000000 are branch opcodes whose top bits must survive the ADDR24 and
    // ADDR14 patches. The alignment of 16 is the largest among the sections with file contents and
    // so decides Module::align.
    data = b.add_section(".data", elf::kShtProgbits, kShfAlloc | kShfWrite, 0,
                         words({0, 0, 0x48000000, 0x40000000, 0x12340000, 0}), 16);
    // 0x20000 bytes leave room for a patch at 0x1FFF0, farther from the section start than a
    // 16-bit distance can express. The 0xEE fill makes a stray write visible.
    big = b.add_section(".rodata", elf::kShtProgbits, kShfAlloc, 0, std::vector<uint8_t>(0x20000, 0xEE), 8);
    bss = b.add_section(".bss", elf::kShtNobits, kShfAlloc | kShfWrite, 0, {}, 32, 0x30);
    // Section symbols have no name and value 0, so a relocation against one carries the whole
    // offset in its addend.
    s_text = b.add_symbol("", 0, uint16_t(text), 0x03);
    s_data = b.add_symbol("", 0, uint16_t(data), 0x03);
    s_bss = b.add_symbol("", 0, uint16_t(bss), 0x03);
    s_f = b.add_symbol("f", 0x20, uint16_t(text), 0x02);
    s_report = b.add_symbol("OSReport", 0, elf::kShnUndef, 0x10);
    b.add_symbol("_prolog", 0x10, uint16_t(text));
    b.add_symbol("_epilog", 0x14, uint16_t(text));
    b.add_rela(text, 0x0, kRel24, s_report, 0);
    // Offset 0x6 is the immediate halfword of the lis at 0x4. With .data near the start of the
    // image, the addend 0x8008 sets bit 15 of the low half, so the @ha half must be one higher
    // than the plain upper half.
    b.add_rela(text, 0x6, kAddr16Ha, s_data, 0x8008);
    b.add_rela(text, 0xA, kAddr16Lo, s_data, 0x8008);
    b.add_rela(text, 0xC, kRel14, s_f, 0);
    // The patches of .data mix both import lists: those at 0x4 and 0x14 refer to OSReport in
    // module 0, the others to this module.
    b.add_rela(data, 0x0, kAddr32, s_f, 0);
    b.add_rela(data, 0x4, kAddr32, s_report, 4);
    b.add_rela(data, 0x8, kAddr24, s_bss, 0x10);
    b.add_rela(data, 0xC, kAddr14BrTaken, s_bss, 0x4);
    b.add_rela(data, 0x10, kAddr16Hi, s_bss, 0x28);
    b.add_rela(data, 0x12, kAddr16, s_bss, 0x28);
    b.add_rela(data, 0x14, kAddr14, s_report, 8);
    b.add_rela(big, 0x1FFF0, kAddr32, s_text, 0x14);
  }
};

// Serialises the builder and parses the bytes again, so the writer works on a File that came
// through the real parser. OSReport is the whole main program here; no other undefined symbol can
// be resolved.
bool build(const elf::Builder& b, std::vector<uint8_t>* rel, std::string* error,
           WriterOptions options = {}) {
  elf::File f;
  if (!elf::parse(b.build(), &f, error)) return false;
  return write_rel(f, {{"OSReport", kOSReport}}, options, rel, error);
}

TEST(Rel, LayoutImportsAndRecords) {
  Fixture fx;
  std::vector<uint8_t> file;
  std::string error;
  WriterOptions options;
  options.module_id = 5;
  ASSERT_TRUE(build(fx.b, &file, &error, options)) << error;
  Module m;
  ASSERT_TRUE(parse_rel(file, &m, &error)) << error;
  EXPECT_EQ(m.id, 5u);
  EXPECT_EQ(m.version, 3u);
  ASSERT_GT(m.sections.size(), fx.bss);
  const Section& text = m.sections[fx.text];
  EXPECT_TRUE(text.executable);
  EXPECT_EQ(text.size, 0x40u);
  EXPECT_EQ(text.offset % 4, 0u);
  EXPECT_EQ(m.sections[fx.data].offset % 16, 0u);
  EXPECT_FALSE(m.sections[fx.data].executable);
  // The BSS has no bytes in the file, so its table entry holds a size but no offset.
  EXPECT_EQ(m.sections[fx.bss].offset, 0u);
  EXPECT_EQ(m.sections[fx.bss].size, 0x30u);
  EXPECT_EQ(m.bss_size, 0x30u);
  // The largest of 4, 16 and 8; the 32 of the BSS is counted apart in bss_align.
  EXPECT_EQ(m.align, 16u);
  EXPECT_EQ(m.bss_align, 32u);
  EXPECT_EQ(m.prolog_section, fx.text);
  EXPECT_EQ(m.prolog, 0x10u);
  EXPECT_EQ(m.epilog, 0x14u);
  // The fixture defines no _unresolved, and an absent entry point is not an error.
  EXPECT_EQ(m.unresolved_section, 0);
  // Tables follow the image; the image is what stays resident.
  EXPECT_EQ(m.fix_size, m.import_offset);
  EXPECT_GE(m.import_offset, m.sections[fx.big].offset + 0x20000);

  ASSERT_EQ(m.imports.size(), 2u);
  EXPECT_EQ(m.imports[0].module, 5u);
  EXPECT_EQ(m.imports[1].module, 0u);
  // Module 0: section switch, REL24 at 0, ADDR32 at data+4 (new section), ADDR14 at data+0x14.
  const auto& r0 = m.imports[1].records;
  // Two section switches, three patches and the end record.
  ASSERT_EQ(r0.size(), 6u);
  EXPECT_EQ(r0[0].type, kDolphinSection);
  EXPECT_EQ(r0[0].section, fx.text);
  EXPECT_EQ(r0[1].type, kRel24);
  EXPECT_EQ(r0[1].addend, kOSReport);
  EXPECT_EQ(r0[2].type, kDolphinSection);
  // Distances restart at 0 after a section switch, so the first patch of .data is 4 from the
  // section start and the next is 0x14 - 4 = 0x10 further on.
  EXPECT_EQ(r0[3].distance, 4);
  EXPECT_EQ(r0[3].addend, kOSReport + 4);
  EXPECT_EQ(r0[4].distance, 0x10);
  EXPECT_EQ(r0[5].type, kDolphinEnd);
  // The module's own list reaches 0x1FFF0 of .rodata through one NOP (distance 0xFFFF).
  const auto& r1 = m.imports[0].records;
  // Indexed from the end, because .rodata is the last patched section in the list and has a single
  // patch.
  ASSERT_GE(r1.size(), 4u);
  EXPECT_EQ(r1[r1.size() - 4].type, kDolphinSection);
  EXPECT_EQ(r1[r1.size() - 4].section, fx.big);
  EXPECT_EQ(r1[r1.size() - 3].type, kDolphinNop);
  EXPECT_EQ(r1[r1.size() - 3].distance, 0xFFFF);
  // 0x1FFF0 - 0xFFFF = 0xFFF1, which fits a record without a second NOP.
  EXPECT_EQ(r1[r1.size() - 2].distance, 0x1FFF0 - 0xFFFF);
  // In a patch record the section byte names the section the symbol lies in; the patched section
  // comes from the preceding section switch.
  EXPECT_EQ(r1[r1.size() - 2].section, fx.text);
  EXPECT_EQ(r1[r1.size() - 1].type, kDolphinEnd);
}

// Each relocation, applied as OSLink would at a fixed address, gives the ELF meaning
// (S + A, or S + A - P for branches) in its field, other bits untouched.
TEST(Rel, RelocatedFieldsMatchElfSemantics) {
  Fixture fx;
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(build(fx.b, &file, &error)) << error;
  Module m;
  ASSERT_TRUE(parse_rel(file, &m, &error)) << error;
  // relocate_rel patches in place, and the offsets in m still describe the layout, so they can
  // index the patched copy.
  std::vector<uint8_t> image = file;
  // The BSS gets an address outside the image, so a target in .bss must resolve against kBss and
  // not against kLoad.
  ASSERT_TRUE(relocate_rel(image, kLoad, kBss, &error)) << error;
  const uint32_t text = kLoad + m.sections[fx.text].offset;
  const uint32_t data = kLoad + m.sections[fx.data].offset;
  auto word = [&](uint32_t section, uint32_t offset) { return be::load32(&image[m.sections[section].offset + offset]); };
  auto half = [&](uint32_t section, uint32_t offset) { return be::load16(&image[m.sections[section].offset + offset]); };
  const uint32_t var = data + 0x8008;
  // The expected words join the fixture's opcode with the masked field. For REL14 the displacement
  // is 0x20 - 0xC = 0x14, giving 0x41820014. For REL24, OSReport lies about 0x17FC000 bytes below
  // the module, within the 0x2000000 a signed 26-bit displacement reaches, and bit 0 of 0x48000001
  // must stay set.
  struct Case {
    const char* what;
    uint32_t got, want;
  } cases[] = {
      {"REL24 to module 0", word(fx.text, 0), 0x48000001 | ((kOSReport - text) & 0x03FFFFFC)},
      {"ADDR16_HA", half(fx.text, 6), (var + 0x8000) >> 16},
      {"ADDR16_LO", half(fx.text, 0xA), var & 0xFFFF},
      {"REL14", word(fx.text, 0xC), 0x41820000 | ((text + 0x20 - (text + 0xC)) & 0xFFFC)},
      {"ADDR32 own", word(fx.data, 0), text + 0x20},
      {"ADDR32 module 0", word(fx.data, 4), kOSReport + 4},
      {"ADDR24", word(fx.data, 8), 0x48000000 | ((kBss + 0x10) & 0x03FFFFFC)},
      {"ADDR14_BRTAKEN", word(fx.data, 0xC), 0x40000000 | ((kBss + 4) & 0xFFFC)},
      {"ADDR16_HI", half(fx.data, 0x10), (kBss + 0x28) >> 16},
      {"ADDR16", half(fx.data, 0x12), (kBss + 0x28) & 0xFFFF},
      {"ADDR14 module 0", word(fx.data, 0x14), (kOSReport + 8) & 0xFFFC},
      {"ADDR32 past a NOP", word(fx.big, 0x1FFF0), text + 0x14},
      {"untouched neighbour", word(fx.big, 0x1FFEC), 0xEEEEEEEE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Rel, WriterRefusesWhatOSLinkCannotApply) {
  // message is a fragment the error must contain, so a case refused for a different reason fails.
  // The patch at 0x3E in the 0x40-byte .text leaves 2 bytes where ADDR32 needs 4.
  struct Case {
    const char* what;
    void (*mutate)(Fixture&);
    const char* message;
  } cases[] = {
      {"REL32 from a jump table", [](Fixture& f) { f.b.add_rela(f.data, 0, 26, f.s_text, 0); }, "type 26"},
      {"small-data relocation", [](Fixture& f) { f.b.add_rela(f.text, 4, 109, f.s_data, 0); }, "type 109"},
      {"unknown symbol", [](Fixture& f) {
         uint32_t s = f.b.add_symbol("missing_function", 0, elf::kShnUndef, 0x10);
         f.b.add_rela(f.text, 0x10, kRel24, s, 0);
       }, "missing_function"},
      {"second BSS", [](Fixture& f) { f.b.add_section(".sbss", elf::kShtNobits, kShfAlloc | kShfWrite, 0, {}, 4, 8); }, "more than one BSS"},
      {"relocation past the section end", [](Fixture& f) { f.b.add_rela(f.text, 0x3E, kAddr32, f.s_f, 0); }, "outside its section"},
      {"prolog in data", [](Fixture& f) { f.b.add_symbol("_unresolved", 0, uint16_t(f.data)); }, "_unresolved"},
  };
  for (const Case& c : cases) {
    // mutate changes the builder, so on a shared fixture the faults of earlier cases would pile
    // up.
    Fixture fx;
    c.mutate(fx);
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_FALSE(build(fx.b, &file, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // A linked ELF is refused for its type, before its sections are looked at.
  elf::Builder exec(elf::kTypeExec);
  exec.add_section(".text", elf::kShtProgbits, kShfAlloc | kShfExec, 0x80003100, words({0}));
  std::vector<uint8_t> file;
  std::string error;
  EXPECT_FALSE(build(exec, &file, &error));
}

TEST(Rel, ParserRefusesMalformedFiles) {
  Fixture fx;
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(build(fx.b, &good, &error)) << error;
  Module m;
  ASSERT_TRUE(parse_rel(good, &m, &error));
  // A section table entry is two words, the offset with its flag and then the size, so text_entry
  // + 4 addresses the size of .text.
  const uint32_t text_entry = kHeaderSize + 8 * fx.text;
  // The offset word 0x21 means offset 0x20 with the executable bit, which lies inside the header.
  // Dropping the last 8 bytes of the file removes the end record of the last relocation list.
  struct Case {
    const char* what;
    // Some mutations capture text_entry or the fixture, which a plain function pointer could not
    // hold.
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"truncated header", [](std::vector<uint8_t>& b) { b.resize(0x30); }},
      {"section table outside", [](std::vector<uint8_t>& b) { be::store32(&b[0x10], uint32_t(b.size() - 4)); }},
      {"section outside", [&](std::vector<uint8_t>& b) { be::store32(&b[text_entry + 4], uint32_t(b.size())); }},
      {"section over the header", [&](std::vector<uint8_t>& b) { be::store32(&b[text_entry], 0x21); }},
      {"overlapping sections", [&](std::vector<uint8_t>& b) {
         // Moves .data onto the start of .text. Bit 0 is cleared so that .data does not become
         // executable as well.
         be::store32(&b[kHeaderSize + 8 * fx.data], be::load32(&b[text_entry]) & ~1u);
       }},
      {"import table outside", [](std::vector<uint8_t>& b) { be::store32(&b[0x2C], 0x1000000); }},
      {"relocation list without end", [](std::vector<uint8_t>& b) { b.erase(b.end() - 8, b.end()); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.mutate(bad);
    EXPECT_FALSE(parse_rel(bad, &m, &error)) << c.what;
    // relocate_rel takes raw bytes and not a parsed Module, so it has to refuse the same damage
    // itself.
    std::vector<uint8_t> image = bad;
    EXPECT_FALSE(relocate_rel(image, kLoad, kBss, &error)) << c.what;
  }
}

// A section table entry's offset word carries the executable flag in bit 0 and nothing else:
// a section may begin on any even offset, and bit 1 is part of its offset.
TEST(Rel, SectionOffsetWordsKeepAllButTheExecutableBit) {
  // Clearing both low bits would turn 0x92 into 0x90. 0xA3 has both set and must give offset 0xA2
  // with the flag.
  const struct {
    uint32_t word, offset;
    bool executable;
  } entries[] = {{0x80, 0x80, false}, {0x89, 0x88, true}, {0x92, 0x92, false}, {0xA3, 0xA2, true}};
  std::vector<uint8_t> file(0x100, 0);
  be::store32(&file[0x00], 1);                   // id
  be::store32(&file[0x0C], std::size(entries));  // sections
  be::store32(&file[0x10], kHeaderSize);         // section table
  be::store32(&file[0x1C], kVersion);
  // The import table starts at the very end of the file, and its size at 0x2C stays 0 from the
  // fill.
  be::store32(&file[0x28], uint32_t(file.size()));  // no imports
  for (size_t i = 0; i < std::size(entries); ++i) {
    be::store32(&file[kHeaderSize + 8 * i], entries[i].word);
    // Six bytes each keep the sections apart: 0x80-0x85, 0x88-0x8D, 0x92-0x97 and 0xA2-0xA7.
    be::store32(&file[kHeaderSize + 8 * i + 4], 6);
  }
  Module m;
  std::string error;
  ASSERT_TRUE(parse_rel(file, &m, &error)) << error;
  ASSERT_EQ(m.sections.size(), std::size(entries));
  for (size_t i = 0; i < std::size(entries); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.sections[i].offset, entries[i].offset);
    EXPECT_EQ(m.sections[i].executable, entries[i].executable);
    EXPECT_EQ(m.sections[i].size, 6u);
  }
}

TEST(Rel, ReferenceRelocationRefusesUnknownTypes) {
  Fixture fx;
  std::vector<uint8_t> file;
  std::string error;
  ASSERT_TRUE(build(fx.b, &file, &error)) << error;
  Module m;
  ASSERT_TRUE(parse_rel(file, &m, &error));
  // Turn the REL24 record of module 0 into type 12.
  const uint32_t at = m.imports[1].offset + 8;
  ASSERT_EQ(file[at + 2], kRel24);
  file[at + 2] = 12;
  EXPECT_FALSE(relocate_rel(file, kLoad, kBss, &error));
  EXPECT_NE(error.find("unsupported relocation type 12"), std::string::npos) << error;
}

// Damaged files are refused or relocated inside their bounds, never overrun (run under ASan).
TEST(Rel, SurvivesDamagedFiles) {
  Fixture fx;
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(build(fx.b, &good, &error)) << error;
  // Keep the big section out of the way so that changes hit the header and the tables.
  Module m;
  ASSERT_TRUE(parse_rel(good, &m, &error));
  // A fixed seed damages the same bytes in each run, so a failure can be reproduced.
  uint32_t state = 777;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 1 + round % 3; ++k) {
      state = state * 1664525u + 1013904223u;
      // Odd rounds hit the first 0x200 bytes, even rounds anything from the import table to the
      // end of the file. The shift skips the low bits of the generator, which repeat after few
      // steps.
      const uint32_t where = round % 2 ? (state >> 8) % 0x200 : m.import_offset + (state >> 8) % (bytes.size() - m.import_offset);
      bytes[where % bytes.size()] = uint8_t(state >> 24);
    }
    // One round in five also cuts the file short, possibly to 0 bytes.
    if (round % 5 == 0) bytes.resize((state >> 4) % bytes.size());
    Module parsed;
    // Return values are ignored, because some changes, such as one in an addend, can leave a valid
    // file.
    parse_rel(bytes, &parsed, &error);
    relocate_rel(bytes, kLoad, kBss, &error);
  }
}

}  // namespace
}  // namespace zarn::rel
