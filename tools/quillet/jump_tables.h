// Code addresses the text refers to other than by direct branches.
//
// Jump tables: a bctr whose CTR comes from a bounded index into a table of code addresses, or
// of offsets from the table (the forms compilers emit for a dense switch):
//   cmplwi crF, rI, N-1; bgt crF, default     (or cmplwi rI, N; bge)
//   lis rB, table@ha; addi rB, rB, table@l    (anywhere before, on the straight path)
//   slwi rJ, rI, 2; lwzx rT, rB, rJ; [add rT, rT, rB;] mtctr rT; bctr
// Finding them is best effort: a table not found stays an ordinary indirect branch, and since
// the chunk checks every CTR value against the table at run time, a misread table only loses
// speed, never changes a result. Pure functions of the words.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/quillet/image.h"

namespace quillet {

// Every word the translator knows at its guest address: the DOL's sections and the linked REL
// sections.
struct GuestWords {
  std::vector<const TextRange*> ranges;
  bool read(uint32_t address, uint32_t* word) const;
};

struct JumpTable {
  uint32_t branch = 0;            // the bctr
  uint32_t table = 0;             // guest address of entry 0
  std::vector<uint32_t> targets;  // in table order
  uint32_t end() const { return table + static_cast<uint32_t>(targets.size() * 4); }
};

std::vector<JumpTable> find_jump_tables(const TextRange& text, const GuestWords& words);

// Addresses the text builds in a register from constants (lis with addi or ori, on the
// straight path): the code addresses among them are functions reached through pointers.
std::vector<uint32_t> built_addresses(const TextRange& text);

}  // namespace quillet
