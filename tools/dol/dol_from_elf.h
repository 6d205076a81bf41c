// Turns a linked PowerPC executable into a DOL image: executable PROGBITS sections take
// text slots (one each, in address order), other loaded sections take data slots (sections
// less than 32 bytes apart share a slot, the gap zero-filled), NOBITS sections form the BSS
// range. Refuses executables that need dynamic linking (.plt, .got, .rela.* ... not empty).
#pragma once
#include <string>

#include "tools/dol/dol.h"
#include "tools/elf/elf32.h"

namespace zarn::dol {

bool image_from_elf(const elf::File& elf, Image* out, std::string* error);

}  // namespace zarn::dol
