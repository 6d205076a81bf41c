// The console's REL module format (relocatable modules linked at run time by OSLink):
// header, section table, section bytes, import table and relocation lists. `parse_rel`
// reads a file back with every offset checked; `relocate_rel` applies the lists of module 0
// and of the module itself to a copy placed at a given address, as OSLink would.
// Plain functions, no state: safe from any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::rel {

inline constexpr uint32_t kHeaderSize = 0x4C;  // version 3
inline constexpr uint32_t kVersion = 3;

enum RelocationType : uint8_t {
  kNone = 0,
  kAddr32 = 1,
  kAddr24 = 2,
  kAddr16 = 3,
  kAddr16Lo = 4,
  kAddr16Hi = 5,
  kAddr16Ha = 6,
  kAddr14 = 7,
  kAddr14BrTaken = 8,
  kAddr14BrNTaken = 9,
  kRel24 = 10,
  kRel14 = 11,
  kDolphinNop = 201,
  kDolphinSection = 202,
  kDolphinEnd = 203,
};

struct Section {
  uint32_t offset = 0;  // file offset; 0 for the BSS and for empty entries
  uint32_t size = 0;
  bool executable = false;
};

struct Record {  // one relocation list entry, as stored
  uint16_t distance = 0;
  uint8_t type = 0;
  uint8_t section = 0;
  uint32_t addend = 0;
};

struct Import {
  uint32_t module = 0;
  uint32_t offset = 0;  // of its relocation list in the file
  std::vector<Record> records;  // up to and including the end record
};

struct Module {
  uint32_t id = 0, version = 0, bss_size = 0, relocation_offset = 0, import_offset = 0,
           import_size = 0, align = 0, bss_align = 0, fix_size = 0;
  uint8_t prolog_section = 0, epilog_section = 0, unresolved_section = 0;
  uint32_t prolog = 0, epilog = 0, unresolved = 0;
  std::vector<Section> sections;
  std::vector<Import> imports;
};

bool parse_rel(std::span<const uint8_t> file, Module* out, std::string* error);

// Applies the relocations of module 0 (absolute) and of the module itself to `image`, a copy
// of the file loaded at `load_address` with its BSS at `bss_address`. Lists for other
// modules are skipped. False with a reason when a record falls outside its section or has
// an unknown type.
bool relocate_rel(std::vector<uint8_t>& image, uint32_t load_address, uint32_t bss_address,
                  std::string* error);

// Size in bytes of the field a relocation type patches (0 for the list's own types).
uint32_t field_size(uint8_t type);

}  // namespace zarn::rel
