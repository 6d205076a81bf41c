/*
 * Reads an ELF file into a `File` that owns the raw bytes along with the decoded sections and
 * symbols. `parse` works in a fixed order: the file header, then the bounds of every section, then
 * section names, then symbols, each step relying on the checks before it. `contents` and
 * `relocations` later index the stored bytes without repeating the section bounds check, so they
 * need sections that came from a successful `parse` of the same file.
 */
#include "tools/elf/elf32.h"

#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"

namespace zarn::elf {
namespace {

using zarn::be::fail;
using zarn::be::in_file;

// A zero-terminated name inside a string table section.
bool read_name(const File& f, const Section& strtab, uint32_t offset, std::string* out) {
  // Requiring the string table type also rules out NOBITS sections, whose file range `parse` does
  // not check.
  if (strtab.type != kShtStrtab || offset >= strtab.size) return false;
  const uint8_t* base = f.bytes.data() + strtab.offset;
  // The terminator must lie inside the section; a name that runs to its end without a zero is
  // refused.
  for (uint32_t i = offset; i < strtab.size; ++i) {
    if (base[i] == 0) {
      out->assign(reinterpret_cast<const char*>(base + offset), i - offset);
      return true;
    }
  }
  return false;
}

}  // namespace

// The span points into `bytes`, so it is valid only while this `File` exists and its bytes are not
// changed.
std::span<const uint8_t> File::contents(const Section& s) const {
  if (s.type == kShtNobits || s.type == kShtNull) return {};
  return {bytes.data() + s.offset, s.size};
}

// Returns the match with the lowest section number, or null when there is none. The pointer refers
// to an element of `sections`.
const Section* File::find(const std::string& name) const {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool parse(std::vector<uint8_t> bytes, File* out, std::string* error) {
  File f;
  f.bytes = std::move(bytes);
  const size_t n = f.bytes.size();
  const uint8_t* b = f.bytes.data();
  // 52 bytes is the ELF32 header, which covers all the fixed-position reads below.
  if (n < 52) return fail(error, "not an ELF file: too small");
  if (b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return fail(error, "not an ELF file");
  if (b[4] != 1 || b[5] != 2) return fail(error, "not a 32-bit big-endian ELF file");
  f.type = be::load16(b + 16);
  if (be::load16(b + 18) != kMachinePpc) return fail(error, "not a PowerPC ELF file");
  f.entry = be::load32(b + 24);
  const uint32_t shoff = be::load32(b + 32);
  const uint16_t shentsize = be::load16(b + 46);
  const uint16_t shnum = be::load16(b + 48);
  const uint16_t shstrndx = be::load16(b + 50);
  if (shnum == 0) return fail(error, "ELF file without sections");
  // Larger entries are accepted, which is why the loops step by `shentsize` and not by 40.
  if (shentsize < 40) return fail(error, "ELF section header entries too small");
  if (!in_file(shoff, uint64_t(shnum) * shentsize, n))
    return fail(error, "ELF section headers outside the file");
  if (shstrndx >= shnum) return fail(error, "ELF section name table index out of range");

  f.sections.resize(shnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* h = b + shoff + i * shentsize;
    Section& s = f.sections[i];
    s.index = i;
    s.type = be::load32(h + 4);
    s.flags = be::load32(h + 8);
    s.addr = be::load32(h + 12);
    s.offset = be::load32(h + 16);
    s.size = be::load32(h + 20);
    s.link = be::load32(h + 24);
    s.info = be::load32(h + 28);
    s.align = be::load32(h + 32);
    s.entsize = be::load32(h + 36);
    // A NOBITS section such as .bss has a size but no bytes in the file, so its range means
    // nothing here.
    if (s.type != kShtNobits && s.type != kShtNull && !in_file(s.offset, s.size, n))
      return fail(error, "ELF section " + std::to_string(i) + " outside the file");
  }
  const Section& names = f.sections[shstrndx];
  // Needs its own pass because the name table can come after the sections it names, and its bounds
  // must be checked first. Section 0 keeps an empty name.
  for (Section& s : f.sections) {
    uint32_t name_offset = be::load32(b + shoff + s.index * shentsize);
    if (s.index != 0 && !read_name(f, names, name_offset, &s.name))
      return fail(error, "ELF section " + std::to_string(s.index) + " has a bad name");
  }

  for (const Section& s : f.sections) {
    if (s.type != kShtSymtab) continue;
    if (s.entsize != 16 || s.size % 16) return fail(error, "ELF symbol table with a bad entry size");
    if (s.link >= shnum) return fail(error, "ELF symbol table without a string table");
    const Section& strtab = f.sections[s.link];
    for (uint32_t off = 0; off < s.size; off += 16) {
      const uint8_t* e = b + s.offset + off;
      Symbol sym;
      uint32_t name_offset = be::load32(e);
      sym.value = be::load32(e + 4);
      sym.size = be::load32(e + 8);
      sym.info = e[12];
      sym.shndx = be::load16(e + 14);
      // Offset 0 means the symbol has no name, so the string table is not consulted.
      if (name_offset != 0 && !read_name(f, strtab, name_offset, &sym.name))
        return fail(error, "ELF symbol " + std::to_string(off / 16) + " has a bad name");
      // Values from 0xFF00 up are reserved markers such as `kShnAbs` and `kShnCommon`, not section
      // numbers, so they pass.
      if (sym.shndx >= shnum && sym.shndx < 0xFF00)
        return fail(error, "ELF symbol " + sym.name + " in a section that does not exist");
      f.symbols.push_back(std::move(sym));
    }
    // Only the first symbol table is read.
    break;
  }
  *out = std::move(f);
  return true;
}

bool relocations(const File& file, const Section& rela, std::vector<Rela>* out,
                 std::string* error) {
  // Drops results of an earlier call. After a failure, `out` holds the entries accepted before the
  // bad one.
  out->clear();
  if (rela.type != kShtRela) return fail(error, "section " + rela.name + " is not a RELA section");
  if (rela.entsize != 12 || rela.size % 12)
    return fail(error, "section " + rela.name + " has a bad entry size");
  if (rela.info >= file.sections.size())
    return fail(error, "section " + rela.name + " patches a section that does not exist");
  const Section& target = file.sections[rela.info];
  const uint8_t* b = file.bytes.data() + rela.offset;
  for (uint32_t off = 0; off < rela.size; off += 12) {
    Rela r;
    r.offset = be::load32(b + off);
    // The low 8 bits are the type and the upper 24 the symbol index: 0x00000501 is type 1 with
    // symbol 5.
    uint32_t info = be::load32(b + off + 4);
    r.type = info & 0xFF;
    r.symbol = info >> 8;
    r.addend = int32_t(be::load32(b + off + 8));
    // In a file without a symbol table this refuses every relocation, even one with symbol 0.
    if (r.symbol >= file.symbols.size())
      return fail(error, rela.name + ": relocation with a symbol out of range");
    // At least two bytes must remain at the offset: in a section of 0x10 bytes, 0x0E passes and
    // 0x0F is refused. The first comparison keeps the subtraction from wrapping.
    if (r.offset > target.size || target.size - r.offset < 2)
      return fail(error, rela.name + ": relocation outside its section");
    out->push_back(r);
  }
  return true;
}

}  // namespace zarn::elf
