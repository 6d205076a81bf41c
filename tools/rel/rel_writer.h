// Writes a REL module from a relocatable PowerPC ELF (the objects of one module combined
// with `ld -r`). REL section i is ELF section i; loaded sections keep their alignment; the
// one NOBITS section is the BSS. Relocations against the module's own sections go to the
// import list of the module itself, undefined symbols are resolved against the main
// program's symbols and go to the list of module 0. Only the relocation types OSLink applies
// are accepted (ADDR32 ... REL14); anything else is refused with the symbol's name.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/elf/elf32.h"

namespace zarn::rel {

struct WriterOptions {
  uint32_t module_id = 1;
  std::string prolog = "_prolog", epilog = "_epilog", unresolved = "_unresolved";
};

// Global symbols of the main program (name -> address), from its linked ELF.
std::map<std::string, uint32_t> main_symbols(const elf::File& main_program);

bool write_rel(const elf::File& module, const std::map<std::string, uint32_t>& main_program,
               const WriterOptions& options, std::vector<uint8_t>* out, std::string* error);

}  // namespace zarn::rel
