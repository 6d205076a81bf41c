// Builds small big-endian PowerPC ELF32 files in memory, for tests of the tools that read
// them. Test-only: it writes what it is given, consistent or not, so tests can also make
// malformed files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::elf {

class Builder {
 public:
  explicit Builder(uint16_t type) : type_(type) {}

  // Returns the section's index (1 for the first one added).
  uint32_t add_section(std::string name, uint32_t type, uint32_t flags, uint32_t addr,
                       std::vector<uint8_t> data, uint32_t align = 4, uint32_t nobits_size = 0);
  // Returns the symbol's index (1 for the first one added; 0 is the null symbol).
  uint32_t add_symbol(std::string name, uint32_t value, uint16_t shndx, uint8_t info = 0x12,
                      uint32_t size = 0);
  // Adds a RELA entry that patches section `target`; the .rela section is made by build().
  void add_rela(uint32_t target, uint32_t offset, uint32_t type, uint32_t symbol, int32_t addend);
  void set_entry(uint32_t entry) { entry_ = entry; }

  std::vector<uint8_t> build() const;

 private:
  struct Sec {
    std::string name;
    uint32_t type, flags, addr, align, nobits_size, link = 0, info = 0, entsize = 0;
    std::vector<uint8_t> data;
  };
  struct Sym {
    std::string name;
    uint32_t value, size;
    uint8_t info;
    uint16_t shndx;
  };
  struct Rel {
    uint32_t target, offset, type, symbol;
    int32_t addend;
  };
  uint16_t type_;
  uint32_t entry_ = 0;
  std::vector<Sec> sections_;
  std::vector<Sym> symbols_;
  std::vector<Rel> relas_;
};

}  // namespace zarn::elf
