// Reader for 32-bit big-endian PowerPC ELF files, executables and relocatables, as the build
// tools need them: sections, the symbol table and RELA relocations. Every offset, size and
// index taken from the file is checked; a malformed file is refused with a message.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::elf {

enum : uint32_t {
  kTypeRel = 1,
  kTypeExec = 2,
  kMachinePpc = 20,
  kShtNull = 0,
  kShtProgbits = 1,
  kShtSymtab = 2,
  kShtStrtab = 3,
  kShtRela = 4,
  kShtNobits = 8,
  kShtRel = 9,
  kShtInitArray = 14,
  kShtFiniArray = 15,
  kShtPreinitArray = 16,
  kShfWrite = 1,
  kShfAlloc = 2,
  kShfExec = 4,
  kShnUndef = 0,
  kShnAbs = 0xFFF1,
  kShnCommon = 0xFFF2,
  kSttSection = 3,
};

struct Section {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, align = 0,
           entsize = 0;
};

struct Symbol {
  std::string name;
  uint32_t value = 0, size = 0;
  uint8_t info = 0;
  uint16_t shndx = 0;
  uint8_t type() const { return info & 0xF; }
  uint8_t binding() const { return info >> 4; }
};

struct Rela {
  uint32_t offset = 0;  // inside the section the relocation applies to
  uint32_t type = 0;
  uint32_t symbol = 0;  // index into the symbol table
  int32_t addend = 0;
};

struct File {
  uint16_t type = 0;
  uint32_t entry = 0;
  std::vector<uint8_t> bytes;
  std::vector<Section> sections;  // indexed by section number
  std::vector<Symbol> symbols;    // .symtab, empty when the file has none

  // The section's bytes in the file (empty for NOBITS); bounds were checked when parsing.
  std::span<const uint8_t> contents(const Section& s) const;
  const Section* find(const std::string& name) const;
};

// Parses `bytes` as a big-endian ELF32 file for PowerPC. False with `error` set on any
// inconsistency (truncated header, section or string outside the file, bad symbol table).
bool parse(std::vector<uint8_t> bytes, File* out, std::string* error);

// The RELA entries of a SHT_RELA section, checked against the symbol table and the size of
// the section they patch.
bool relocations(const File& file, const Section& rela, std::vector<Rela>* out,
                 std::string* error);

}  // namespace zarn::elf
