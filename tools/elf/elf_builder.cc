/*
 * Collects sections, symbols and relocations in the order they are added, and build() turns them
 * into the bytes of one file. The generated tables go behind the caller's sections, so the indices
 * already handed out stay valid. build() works on a copy of the section list, so it can be called
 * again after more has been added.
 */
#include "tools/elf/elf_builder.h"

#include <map>

#include "runtime/ppc/big_endian.h"
#include "tools/elf/elf32.h"

namespace zarn::elf {

uint32_t Builder::add_section(std::string name, uint32_t type, uint32_t flags, uint32_t addr,
                              std::vector<uint8_t> data, uint32_t align, uint32_t nobits_size) {
  sections_.push_back({std::move(name), type, flags, addr, align, nobits_size, 0, 0, 0, {}});
  sections_.back().data = std::move(data);
  // The size after the push is the index in the file, since the null header takes index 0.
  return uint32_t(sections_.size());
}

uint32_t Builder::add_symbol(std::string name, uint32_t value, uint16_t shndx, uint8_t info,
                             uint32_t size) {
  symbols_.push_back({std::move(name), value, size, info, shndx});
  return uint32_t(symbols_.size());
}

void Builder::add_rela(uint32_t target, uint32_t offset, uint32_t type, uint32_t symbol,
                       int32_t addend) {
  relas_.push_back({target, offset, type, symbol, addend});
}

std::vector<uint8_t> Builder::build() const {
  std::vector<Sec> secs = sections_;
  // Returns where the string begins. Tables start with a zero byte, so offset 0 is the empty name;
  // with f and OSReport the offsets are 1 and 3.
  auto add_strtab = [](std::vector<uint8_t>& tab, const std::string& s) {
    uint32_t off = uint32_t(tab.size());
    tab.insert(tab.end(), s.begin(), s.end());
    tab.push_back(0);
    return off;
  };
  // Symbol table and its strings.
  std::vector<uint8_t> strtab{0}, symtab(16, 0);
  for (const Sym& s : symbols_) {
    be::append32(symtab, s.name.empty() ? 0 : add_strtab(strtab, s.name));
    be::append32(symtab, s.value);
    be::append32(symtab, s.size);
    symtab.push_back(s.info);
    symtab.push_back(0);
    be::append16(symtab, s.shndx);
  }
  // The symbol table is pushed next and its strings right after it. With two sections added they
  // get indices 3 and 4, and the links below count on that order.
  const uint32_t symtab_index = uint32_t(secs.size() + 1);
  // Keyed by target, so each patched section gets one relocation section with its entries in the
  // order they were added.
  std::map<uint32_t, std::vector<uint8_t>> relas;
  for (const Rel& r : relas_) {
    auto& out = relas[r.target];
    be::append32(out, r.offset);
    // The type has the low eight bits and the symbol the rest: symbol 2 with type 10 gives 0x20A.
    // A type above 255 would run into the symbol number.
    be::append32(out, r.symbol << 8 | r.type);
    be::append32(out, uint32_t(r.addend));
  }
  Sec sym{".symtab", kShtSymtab, 0, 0, 4, 0, symtab_index + 1, 0, 16, {}};
  sym.data = symtab;
  Sec str{".strtab", kShtStrtab, 0, 0, 1, 0, 0, 0, 0, {}};
  str.data = strtab;
  secs.push_back(sym);
  secs.push_back(str);
  for (auto& [target, data] : relas) {
    // Target 0 wraps to a huge number here, so it gets the name "?" just like an index past the
    // end.
    Sec r{".rela" + (target - 1 < sections_.size() ? sections_[target - 1].name : std::string("?")),
          kShtRela, 0, 0, 4, 0, symtab_index, target, 12, {}};
    r.data = data;
    secs.push_back(r);
  }
  std::vector<uint8_t> shstr{0};
  std::vector<uint32_t> name_offsets;
  for (const Sec& s : secs) name_offsets.push_back(add_strtab(shstr, s.name));
  Sec names{".shstrtab", kShtStrtab, 0, 0, 1, 0, 0, 0, 0, {}};
  // The table holds its own name too, which must be added before the bytes are copied into the
  // section.
  name_offsets.push_back(add_strtab(shstr, names.name));
  names.data = shstr;
  secs.push_back(names);

  std::vector<uint8_t> out(52, 0);
  std::vector<uint32_t> offsets;
  for (const Sec& s : secs) {
    be::pad_to(out, 4);
    offsets.push_back(uint32_t(out.size()));
    // A NOBITS section gets an offset but no bytes; its header takes the size from nobits_size.
    if (s.type != kShtNobits) out.insert(out.end(), s.data.begin(), s.data.end());
  }
  be::pad_to(out, 4);
  const uint32_t shoff = uint32_t(out.size());
  out.resize(out.size() + 40, 0);  // null section header
  for (size_t i = 0; i < secs.size(); ++i) {
    const Sec& s = secs[i];
    be::append32(out, name_offsets[i]);
    be::append32(out, s.type);
    be::append32(out, s.flags);
    be::append32(out, s.addr);
    be::append32(out, offsets[i]);
    be::append32(out, s.type == kShtNobits ? s.nobits_size : uint32_t(s.data.size()));
    be::append32(out, s.link);
    be::append32(out, s.info);
    be::append32(out, s.align);
    be::append32(out, s.entsize);
  }
  // Taken only now, because the appends above may move the buffer.
  uint8_t* h = out.data();
  h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 1, h[5] = 2, h[6] = 1;
  be::store16(h + 16, type_);
  be::store16(h + 18, kMachinePpc);
  be::store32(h + 20, 1);
  be::store32(h + 24, entry_);
  be::store32(h + 32, shoff);
  be::store16(h + 40, 52);
  be::store16(h + 46, 40);
  be::store16(h + 48, uint16_t(secs.size() + 1));
  // The name table was pushed last, so its index equals the number of sections without the null
  // header.
  be::store16(h + 50, uint16_t(secs.size()));
  return out;
}

}  // namespace zarn::elf
