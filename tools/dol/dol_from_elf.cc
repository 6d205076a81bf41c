/*
 * Sorts the sections of a parsed ELF file into the slots of a DOL image. Sections are first
 * filtered and split into those with bytes and those without, then both lists are ordered by
 * address, which the later steps depend on. Limits on slot counts and clashes with the BSS are
 * checked here; RAM bounds, overlaps between slots and the entry point are left to `write_dol`.
 */
#include "tools/dol/dol_from_elf.h"

#include <algorithm>

#include "tools/elf/checks.h"

namespace zarn::dol {
namespace {

using zarn::be::fail;

// Sections a static console executable must not carry: the loader does no dynamic linking.
bool is_dynamic(const std::string& name) {
  static const char* const kNames[] = {".plt", ".got", ".glink", ".iplt", ".dynamic", ".interp",
                                       ".dynsym", ".dynstr", ".hash", ".gnu.hash"};
  for (const char* n : kNames)
    if (name == n) return true;
  // The dot after ".rel" matters: it keeps names such as ".relro_padding" from matching.
  return name.rfind(".rela", 0) == 0 || name.rfind(".rel.", 0) == 0;
}

}  // namespace

bool image_from_elf(const elf::File& elf, Image* out, std::string* error) {
  if (elf.type != elf::kTypeExec) return fail(error, "not a linked executable (ELF type " + std::to_string(elf.type) + ")");
  std::vector<const elf::Section*> loaded, bss;
  for (const elf::Section& s : elf.sections) {
    // Comes before the name check so that an empty .got or .plt does not cause a refusal.
    if (s.size == 0) continue;
    if (is_dynamic(s.name))
      return fail(error, "section " + s.name + " is not empty: a DOL cannot be linked at load time");
    // Sections not loaded into memory, such as .comment, are dropped whatever their type.
    if (!(s.flags & elf::kShfAlloc)) continue;
    switch (s.type) {
      case elf::kShtProgbits:
      case elf::kShtInitArray:
      case elf::kShtFiniArray:
      case elf::kShtPreinitArray:
        loaded.push_back(&s);
        break;
      case elf::kShtNobits:
        bss.push_back(&s);
        break;
      default:
        return fail(error, "section " + s.name + " of type " + std::to_string(s.type) +
                               " cannot go into a DOL");
    }
  }
  auto by_address = [](const elf::Section* a, const elf::Section* b) { return a->addr < b->addr; };
  std::sort(loaded.begin(), loaded.end(), by_address);
  std::sort(bss.begin(), bss.end(), by_address);

  Image image;
  image.entry = elf.entry;
  int text_count = 0, data_count = 0;
  for (const elf::Section* s : loaded) {
    auto bytes = elf.contents(*s);
    if (s->flags & elf::kShfExec) {
      if (text_count == kTextSlots) return fail(error, "more than 7 text sections");
      image.text[text_count++] = {s->addr, {bytes.begin(), bytes.end()}};
      continue;
    }
    if (data_count > 0) {
      Section& prev = image.data[data_count - 1];
      const uint64_t prev_end = uint64_t(prev.address) + prev.bytes.size();
      // Only the last slot is compared, which is enough in address order. A section at 0x80003260
      // after one ending at 0x80003258 is joined with 8 zero bytes between. One that starts before
      // `prev_end` gets its own slot, and `write_dol` then reports the overlap.
      if (s->addr >= prev_end && s->addr - prev_end < kAlignment) {
        prev.bytes.resize(s->addr - prev.address, 0);
        prev.bytes.insert(prev.bytes.end(), bytes.begin(), bytes.end());
        continue;
      }
    }
    if (data_count == kDataSlots) return fail(error, "more than 11 data sections");
    image.data[data_count++] = {s->addr, {bytes.begin(), bytes.end()}};
  }
  if (!bss.empty()) {
    uint64_t end = 0;
    // The last section by start address need not reach furthest, so the maximum is taken.
    for (const elf::Section* s : bss) end = std::max(end, uint64_t(s->addr) + s->size);
    image.bss_address = bss.front()->addr;
    if (end - image.bss_address > 0xFFFFFFFFu) return fail(error, "BSS range too large");
    image.bss_size = uint32_t(end - image.bss_address);
    // The BSS is a single block that includes the gaps between its sections, so a loaded section
    // inside such a gap must be refused.
    for (const elf::Section* s : loaded)
      if (s->addr < end && uint64_t(s->addr) + s->size > image.bss_address)
        return fail(error, "section " + s->name + " lies inside the BSS range");
  }
  *out = std::move(image);
  return true;
}

}  // namespace zarn::dol
