/*
 * Turns a relocatable ELF into a REL file in one growing byte buffer. write_rel lays out the
 * loaded sections behind a zeroed header and section table, reduces the ELF relocations to Pending
 * entries, sorts these per import and emits them as records of relative distances, and last fills
 * in the header and table from the offsets gathered on the way. The order matters: offsets are
 * read from the buffer's current size, and a pointer into it may be held only once it has stopped
 * growing. A failure returns before *out is assigned.
 */
#include "tools/rel/rel_writer.h"

#include <algorithm>
#include <cstdio>

#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"
#include "tools/rel/rel.h"

namespace zarn::rel {
namespace {

using zarn::be::fail;

// One ELF relocation, checked and with its symbol resolved. For module 0 the addend is the final
// address; for the module's own list it is an offset inside the target section, whose address is
// known only at load time.
struct Pending {
  uint32_t module;    // import list: 0 or the module's own id
  uint32_t section;   // patched section
  uint32_t offset;    // inside it
  uint8_t type;
  uint8_t target;     // target section (own module), 0 for module 0
  uint32_t addend;
};

// Decides which sections get file space and a table entry. Empty ones are left out, so their entry
// stays zero and a relocation against them is refused.
bool loaded(const elf::Section& s) {
  return (s.flags & elf::kShfAlloc) && s.size > 0 &&
         (s.type == elf::kShtProgbits || s.type == elf::kShtNobits ||
          s.type == elf::kShtInitArray || s.type == elf::kShtFiniArray);
}

std::string describe(const elf::File& f, const elf::Section& target, const elf::Rela& r) {
  const elf::Symbol& sym = f.symbols[r.symbol];
  std::string name = sym.name;
  // Section symbols have no name, so the name of their section stands in, giving text such as
  // .text+0x10 (.data). Reserved indices lie beyond the section list and fall through to the
  // question mark.
  if (name.empty() && sym.shndx < f.sections.size()) name = f.sections[sym.shndx].name;
  char where[32];
  std::snprintf(where, sizeof where, "+0x%X", r.offset);
  return target.name + where + " (" + (name.empty() ? "?" : name) + ")";
}

}  // namespace

std::map<std::string, uint32_t> main_symbols(const elf::File& main_program) {
  std::map<std::string, uint32_t> out;
  for (const elf::Symbol& s : main_program.symbols) {
    // Bindings 1 and 2 are global and weak; local names may repeat between objects and would be
    // ambiguous. If a name still occurs twice, emplace keeps the first address.
    const bool global = s.binding() == 1 || s.binding() == 2;
    if (global && s.shndx != elf::kShnUndef && !s.name.empty()) out.emplace(s.name, s.value);
  }
  return out;
}

bool write_rel(const elf::File& module, const std::map<std::string, uint32_t>& main_program,
               const WriterOptions& options, std::vector<uint8_t>* out, std::string* error) {
  if (module.type != elf::kTypeRel)
    return fail(error, "not a relocatable object (ELF type " + std::to_string(module.type) + ")");
  if (options.module_id == 0) return fail(error, "module id 0 is the main program");
  const size_t count = module.sections.size();
  // Records store section numbers in one byte.
  if (count > 255) return fail(error, "too many sections for a REL (" + std::to_string(count) + ")");

  // Layout: header, section table, then each loaded section at its own alignment.
  std::vector<uint8_t> file(kHeaderSize + 8 * count, 0);
  std::vector<uint32_t> offsets(count, 0);
  uint32_t align = 4, bss_align = 1, bss_size = 0;
  int bss_index = -1;
  for (const elf::Section& s : module.sections) {
    if (!loaded(s)) continue;
    // ELF uses both 0 and 1 for no alignment; 0 would break the test and the padding below.
    const uint32_t a = std::max<uint32_t>(s.align, 1);
    if (a & (a - 1)) return fail(error, "section " + s.name + " has an alignment that is not a power of two");
    if (s.type == elf::kShtNobits) {
      if (bss_index >= 0) return fail(error, "more than one BSS section (" + module.sections[bss_index].name + ", " + s.name + ")");
      bss_index = int(s.index);
      bss_size = s.size;
      bss_align = std::max(bss_align, a);
      // The BSS takes no file space, and its alignment is kept apart from that of the image.
      continue;
    }
    align = std::max(align, a);
    be::pad_to(file, a);
    offsets[s.index] = uint32_t(file.size());
    auto bytes = module.contents(s);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  // The import table that follows consists of 32-bit words. The size including this padding
  // becomes the header field at 0x48.
  be::pad_to(file, 4);
  const uint32_t image_size = uint32_t(file.size());

  // Relocations of loaded sections; those of debug or other unloaded sections are dropped.
  std::vector<Pending> pending;
  for (const elf::Section& rs : module.sections) {
    if (rs.type == elf::kShtRel) return fail(error, "REL-style relocations (" + rs.name + ") are not supported");
    // For a RELA section, info is the index of the section it patches.
    if (rs.type != elf::kShtRela || rs.info >= count) continue;
    const elf::Section& target = module.sections[rs.info];
    if (!(target.flags & elf::kShfAlloc)) continue;
    if (target.type == elf::kShtNobits) return fail(error, "relocations patch the BSS section " + target.name);
    std::vector<elf::Rela> relas;
    if (!elf::relocations(module, rs, &relas, error)) return false;
    for (const elf::Rela& r : relas) {
      if (r.type == kNone) continue;
      // The cast keeps the low 8 bits, so type 257 would look like type 1; the comparison with the
      // full r.type below catches that.
      const uint32_t size = field_size(uint8_t(r.type));
      if (size == 0 || r.type > kRel14)
        return fail(error, "relocation type " + std::to_string(r.type) + " at " + describe(module, target, r) +
                               " cannot go into a REL");
      // Comparing the remaining bytes avoids the overflow that r.offset + size could have. At
      // offset 0x3E of a 0x40-byte section 2 bytes remain, too few for a 4-byte field.
      if (r.offset > target.size || target.size - r.offset < size)
        return fail(error, "relocation outside its section at " + describe(module, target, r));
      const elf::Symbol& sym = module.symbols[r.symbol];
      // Starts out as a module 0 entry, which fits undefined and absolute symbols, as both have
      // fixed addresses. Only the branch for own sections changes module and target.
      Pending p{0, target.index, r.offset, uint8_t(r.type), 0, 0};
      if (sym.shndx == elf::kShnUndef) {
        auto it = main_program.find(sym.name);
        if (it == main_program.end())
          return fail(error, "undefined symbol " + sym.name + " at " + describe(module, target, r));
        p.addend = it->second + uint32_t(r.addend);
      } else if (sym.shndx == elf::kShnAbs) {
        p.addend = sym.value + uint32_t(r.addend);
      } else if (sym.shndx < count && loaded(module.sections[sym.shndx])) {
        p.module = options.module_id;
        p.target = uint8_t(sym.shndx);
        // In a relocatable object a symbol's value is its offset in its section, so the sum is
        // section-relative.
        p.addend = sym.value + uint32_t(r.addend);
      } else {
        return fail(error, "relocation against a section that is not loaded at " + describe(module, target, r));
      }
      pending.push_back(p);
    }
  }

  // Import table, then one relocation list per import: the module itself first, then module 0.
  std::vector<uint32_t> modules;
  // An import without relocations gets no table entry, so the table may have 0, 1 or 2 entries.
  for (uint32_t id : {options.module_id, 0u})
    if (std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.module == id; }))
      modules.push_back(id);
  const uint32_t import_offset = uint32_t(file.size());
  file.resize(file.size() + 8 * modules.size(), 0);
  const uint32_t relocation_offset = uint32_t(file.size());
  // Appends one 8-byte record. This can reallocate the buffer, which is why the import table is
  // reached through an index and not through a kept pointer.
  auto record = [&](uint16_t distance, uint8_t type, uint8_t section, uint32_t addend) {
    be::append16(file, distance);
    file.push_back(type);
    file.push_back(section);
    be::append32(file, addend);
  };
  for (size_t i = 0; i < modules.size(); ++i) {
    std::vector<Pending> list;
    for (const Pending& p : pending)
      if (p.module == modules[i]) list.push_back(p);
    // Distances are unsigned and run forward only, so offsets must rise within a section. Entries
    // at the same offset keep their ELF order.
    std::stable_sort(list.begin(), list.end(), [](const Pending& a, const Pending& b) {
      return a.section != b.section ? a.section < b.section : a.offset < b.offset;
    });
    be::store32(&file[import_offset + 8 * i], modules[i]);
    be::store32(&file[import_offset + 8 * i + 4], uint32_t(file.size()));
    // No section has this number, so the first patch opens with a section record.
    uint32_t section = UINT32_MAX, position = 0;
    for (const Pending& p : list) {
      if (p.section != section) {
        record(0, kDolphinSection, uint8_t(p.section), 0);
        section = p.section;
        position = 0;
      }
      uint32_t distance = p.offset - position;
      // Bridges gaps too wide for 16 bits: 0x1FFF0 takes one NOP of 0xFFFF and leaves 0xFFF1 for
      // the patch itself. A distance of exactly 0xFFFF needs no NOP.
      for (; distance > 0xFFFF; distance -= 0xFFFF) record(0xFFFF, kDolphinNop, 0, 0);
      record(uint16_t(distance), p.type, p.target, p.addend);
      position = p.offset;
    }
    record(0, kDolphinEnd, 0, 0);
  }

  // Entry points: a name that is absent leaves its fields 0; one outside code is an error.
  uint8_t* h = file.data();
  auto entry = [&](const std::string& name, uint32_t section_field, uint32_t offset_field) {
    for (const elf::Symbol& s : module.symbols) {
      // Undefined symbols and reserved indices such as absolute ones are passed over, so the first
      // definition in a section decides.
      if (s.name != name || s.shndx == elf::kShnUndef || s.shndx >= count) continue;
      const elf::Section& sec = module.sections[s.shndx];
      if (!(sec.flags & elf::kShfExec) || !loaded(sec))
        return fail(error, name + " is not in an executable section");
      h[section_field] = uint8_t(s.shndx);
      be::store32(h + offset_field, s.value);
      return true;
    }
    return true;
  };
  if (!entry(options.prolog, 0x30, 0x34) || !entry(options.epilog, 0x31, 0x38) ||
      !entry(options.unresolved, 0x32, 0x3C))
    return false;

  be::store32(h + 0x00, options.module_id);
  be::store32(h + 0x0C, uint32_t(count));
  be::store32(h + 0x10, kHeaderSize);
  be::store32(h + 0x1C, kVersion);
  be::store32(h + 0x20, bss_size);
  be::store32(h + 0x24, relocation_offset);
  be::store32(h + 0x28, import_offset);
  be::store32(h + 0x2C, uint32_t(8 * modules.size()));
  be::store32(h + 0x40, align);
  be::store32(h + 0x44, bss_align);
  be::store32(h + 0x48, image_size);
  for (const elf::Section& s : module.sections) {
    if (!loaded(s)) continue;
    const bool exec = s.flags & elf::kShfExec;
    // Bit 0 of the offset word is the executable flag, so code at 0x88 is stored as 0x89. The BSS
    // has offset 0.
    be::store32(h + kHeaderSize + 8 * s.index, s.type == elf::kShtNobits ? 0 : offsets[s.index] | (exec ? 1 : 0));
    be::store32(h + kHeaderSize + 8 * s.index + 4, s.size);
  }
  *out = std::move(file);
  return true;
}

}  // namespace zarn::rel
