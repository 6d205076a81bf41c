/*
 * Reads a REL module from bytes and patches a loaded copy of it. parse_rel checks the header, the
 * sections and the relocation lists against the file size, and relocate_rel calls it first, so the
 * patching loop can rely on those offsets. That loop walks each accepted list with a current
 * section and a position in it, both moved by the records themselves. Errors end the work at once
 * with a reason in the error string.
 */
#include "tools/rel/rel.h"

#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"

namespace zarn::rel {
namespace {

using zarn::be::fail;
using zarn::be::in_file;

}  // namespace

// The branch types count as 4 bytes because the whole instruction word is read and written back,
// though only some of its bits change. Zero marks the list's own types and unknown ones;
// relocate_rel handles the former before it asks, so there zero means unsupported.
uint32_t field_size(uint8_t type) {
  switch (type) {
    case kAddr16:
    case kAddr16Lo:
    case kAddr16Hi:
    case kAddr16Ha:
      return 2;
    case kAddr32:
    case kAddr24:
    case kAddr14:
    case kAddr14BrTaken:
    case kAddr14BrNTaken:
    case kRel24:
    case kRel14:
      return 4;
    default:
      return 0;
  }
}

// Everything is gathered in a local Module and moved out at the end, so a failed parse leaves *out
// as it was.
bool parse_rel(std::span<const uint8_t> file, Module* out, std::string* error) {
  const uint8_t* b = file.data();
  if (file.size() < 0x40) return fail(error, "REL header truncated");
  Module m;
  m.id = be::load32(b + 0x00);
  const uint32_t count = be::load32(b + 0x0C);
  const uint32_t table = be::load32(b + 0x10);
  m.version = be::load32(b + 0x1C);
  m.bss_size = be::load32(b + 0x20);
  m.relocation_offset = be::load32(b + 0x24);
  m.import_offset = be::load32(b + 0x28);
  m.import_size = be::load32(b + 0x2C);
  m.prolog_section = b[0x30];
  m.epilog_section = b[0x31];
  m.unresolved_section = b[0x32];
  m.prolog = be::load32(b + 0x34);
  m.epilog = be::load32(b + 0x38);
  m.unresolved = be::load32(b + 0x3C);
  // Version 2 adds two alignment words to the 0x40-byte header and version 3 one more word. The
  // size is tested again before those words are read.
  const uint32_t header = m.version >= 3 ? 0x4C : m.version == 2 ? 0x48 : 0x40;
  if (file.size() < header) return fail(error, "REL header truncated");
  if (m.version >= 2) {
    m.align = be::load32(b + 0x40);
    m.bss_align = be::load32(b + 0x44);
  }
  if (m.version >= 3) m.fix_size = be::load32(b + 0x48);
  // A relocation record names its section in one byte, so it cannot reach beyond 256 sections. The
  // product is taken in 64 bits to keep it from wrapping.
  if (count > 256 || !in_file(table, uint64_t(count) * 8, file.size()))
    return fail(error, "REL section table outside the file");
  bool have_bss = false;
  for (uint32_t i = 0; i < count; ++i) {
    Section s;
    const uint32_t word = be::load32(b + table + 8 * i);
    // The low bit of the offset word is the executable flag: 0xCD means offset 0xCC, executable.
    s.offset = word & ~1u;
    s.executable = word & 1;
    s.size = be::load32(b + table + 8 * i + 4);
    if (s.offset && !in_file(s.offset, s.size, file.size()))
      return fail(error, "REL section " + std::to_string(i) + " outside the file");
    if (s.offset && s.offset < header)
      return fail(error, "REL section " + std::to_string(i) + " overlaps the header");
    // A size without an offset marks the BSS. Only one is accepted, as relocate_rel takes a single
    // BSS address.
    if (!s.offset && s.size) {
      if (have_bss) return fail(error, "REL with more than one BSS section");
      have_bss = true;
    }
    m.sections.push_back(s);
  }
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j) {
      const Section &a = m.sections[i], &c = m.sections[j];
      // Ranges are half open, so a section ending at 0x180 may be followed by one starting at
      // 0x180. Empty sections and the BSS take no file bytes and are left out.
      if (a.offset && c.offset && a.size && c.size && a.offset < c.offset + c.size &&
          c.offset < a.offset + a.size)
        return fail(error, "REL sections " + std::to_string(i) + " and " + std::to_string(j) + " overlap");
    }
  if (m.import_size % 8 || !in_file(m.import_offset, m.import_size, file.size()))
    return fail(error, "REL import table outside the file");
  for (uint32_t i = 0; i < m.import_size / 8; ++i) {
    Import imp;
    imp.module = be::load32(b + m.import_offset + 8 * i);
    imp.offset = be::load32(b + m.import_offset + 8 * i + 4);
    // The list has no stored length: it ends at its end record, which is kept, or fails at the end
    // of the file. The 64-bit position cannot wrap round to the start.
    for (uint64_t at = imp.offset;; at += 8) {
      if (!in_file(at, 8, file.size()))
        return fail(error, "REL relocation list of module " + std::to_string(imp.module) +
                               " runs past the end of the file");
      Record r{be::load16(b + at), b[at + 2], b[at + 3], be::load32(b + at + 4)};
      imp.records.push_back(r);
      if (r.type == kDolphinEnd) break;
    }
    m.imports.push_back(std::move(imp));
  }
  *out = std::move(m);
  return true;
}

// Patches are made in place as the records are read, so after a failure the image keeps those
// already applied. Start again from a fresh copy of the file: the masked fields are merged with
// the words already there.
bool relocate_rel(std::vector<uint8_t>& image, uint32_t load_address, uint32_t bss_address,
                  std::string* error) {
  Module m;
  if (!parse_rel(image, &m, error)) return false;
  auto address_of = [&](uint32_t section) -> uint32_t {
    const Section& s = m.sections[section];
    // An empty section has no address, so a relocation against it gets the addend alone.
    if (s.size == 0) return 0;
    return s.offset ? load_address + s.offset : bss_address;
  };
  for (const Import& imp : m.imports) {
    if (imp.module != 0 && imp.module != m.id) continue;
    uint32_t section = 0, position = 0;
    for (const Record& r : imp.records) {
      // The distance counts even for a no-op record, which is how a gap too wide for 16 bits is
      // crossed: a no-op of 0x8000 and then a record of 0xA000 reach 0x12000.
      position += r.distance;
      if (r.type == kDolphinEnd) break;
      if (r.type == kDolphinSection) {
        if (r.section >= m.sections.size()) return fail(error, "relocation list selects a missing section");
        section = r.section;
        // Positions are relative to the section just selected, so the selecting record's own
        // distance is dropped.
        position = 0;
        continue;
      }
      if (r.type == kDolphinNop || r.type == kNone) continue;
      const uint32_t size = field_size(r.type);
      if (size == 0) return fail(error, "unsupported relocation type " + std::to_string(r.type));
      const Section& s = m.sections[section];
      // The BSS has no bytes in the file to patch. Testing position first keeps the subtraction
      // from wrapping.
      if (!s.offset || position > s.size || s.size - position < size)
        return fail(error, "relocation outside its section (" + std::to_string(section) + "+" +
                               std::to_string(position) + ")");
      uint32_t value = r.addend;
      // Module 0 is absolute, so its addend is already the final address; otherwise the addend is
      // an offset into the named section.
      if (imp.module != 0) {
        if (r.section >= m.sections.size()) return fail(error, "relocation against a missing section");
        value += address_of(r.section);
      }
      uint8_t* p = &image[s.offset + position];
      // The run-time address of the field, from which relative branches are measured.
      const uint32_t place = load_address + s.offset + position;
      switch (r.type) {
        case kAddr32: be::store32(p, value); break;
        // The mask covers the branch displacement only, keeping the opcode in the top six bits and
        // the absolute and link flags in the low two.
        case kAddr24: be::store32(p, (be::load32(p) & ~0x03FFFFFCu) | (value & 0x03FFFFFCu)); break;
        case kAddr16:
        case kAddr16Lo: be::store16(p, uint16_t(value)); break;
        case kAddr16Hi: be::store16(p, uint16_t(value >> 16)); break;
        // The low half is added later as a signed number, so the high half is rounded up when bit
        // 15 is set: 0x80018000 gives 0x8002, and 0x80020000 - 0x8000 is the address again.
        case kAddr16Ha: be::store16(p, uint16_t((value + 0x8000) >> 16)); break;
        case kAddr14:
        case kAddr14BrTaken:
        case kAddr14BrNTaken: be::store32(p, (be::load32(p) & ~0xFFFCu) | (value & 0xFFFCu)); break;
        // Backward branches work through unsigned wraparound: from 0x80001010 to 0x80001000 the
        // difference is 0xFFFFFFF0, and the field keeps 0x03FFFFF0, which the CPU sign-extends to
        // -16.
        case kRel24: be::store32(p, (be::load32(p) & ~0x03FFFFFCu) | ((value - place) & 0x03FFFFFCu)); break;
        case kRel14: be::store32(p, (be::load32(p) & ~0xFFFCu) | ((value - place) & 0xFFFCu)); break;
      }
    }
  }
  return true;
}

}  // namespace zarn::rel
