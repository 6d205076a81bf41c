/*
 * Decodes big-endian executables and modules into host-order words at guest addresses, and reads
 * the small part of game.toml that is needed here. A DOL is complete after parse_dol. A REL takes
 * two steps: parse_rel gives each module its slot and keeps the file bytes, section table and
 * relocation lists, then link_rels resolves these across the whole set and rebuilds text and data
 * from patched bytes. Hence all modules must be parsed before linking starts, since a relocation
 * may need the section addresses of another one.
 */
#include "tools/quillet/image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "portable/fnv1a.h"
#include "runtime/ppc/big_endian.h"

namespace quillet {
namespace {

// Callers check off + 4 against the file first.
uint32_t be32(std::span<const uint8_t> f, size_t off) { return zarn::be::load32(f.data() + off); }

// The size is compared with what remains after off, not off + size with the file, so a huge value
// cannot wrap past the test. A size of zero succeeds with no words.
bool read_words(std::span<const uint8_t> f, uint64_t off, uint64_t size, TextRange* out) {
  if (size % 4 != 0 || off > f.size() || size > f.size() - off) return false;
  out->words.resize(size / 4);
  for (size_t i = 0; i < out->words.size(); ++i) out->words[i] = be32(f, off + i * 4);
  return true;
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Strips a trailing comment that is not inside a string.
std::string strip_comment(const std::string& line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) in_string = !in_string;
    if (line[i] == '#' && !in_string) return line.substr(0, i);
  }
  return line;
}

// Decimal unless prefixed with 0x, so 010 is ten and not octal; underscores may group digits. A
// value too large for 64 bits saturates in strtoull, and the callers' own upper limits then reject
// it.
bool parse_int(const std::string& text, uint64_t* out) {
  std::string s;
  for (char c : text) if (c != '_') s += c;
  if (s.empty()) return false;
  char* end = nullptr;
  int base = 10;
  const char* p = s.c_str();
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) { base = 16; p += 2; }
  unsigned long long v = std::strtoull(p, &end, base);
  if (*end != '\0' || end == p) return false;
  *out = v;
  return true;
}

bool parse_string(const std::string& text, std::string* out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  out->clear();
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // The bound keeps an escape from consuming the closing quote. Apart from \n and \t, an escaped
    // character stands for itself.
    if (text[i] == '\\' && i + 2 < text.size()) {
      char c = text[++i];
      *out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      *out += text[i];
    }
  }
  return true;
}

}  // namespace

bool parse_dol(std::span<const uint8_t> f, DolImage* out, std::string* error) {
  if (f.size() < 0x100) { *error = "DOL shorter than its header"; return false; }
  *out = DolImage{};
  out->entry = be32(f, 0xE0);
  for (int i = 0; i < 7; ++i) {
    // The header holds three parallel tables of 18 words: file offsets, addresses and sizes.
    // Entries 0 to 6 are text, 7 to 17 data.
    uint32_t off = be32(f, 0x00 + i * 4), addr = be32(f, 0x48 + i * 4), size = be32(f, 0x90 + i * 4);
    if (size == 0) continue;
    TextRange t;
    t.start = addr;
    if (addr % 4 != 0 || !read_words(f, off, size, &t)) {
      *error = "DOL text section " + std::to_string(i) + " lies outside the file or is misaligned";
      return false;
    }
    // Summed in 64 bits, since in 32 bits the wrap itself would hide the error. A section may end
    // exactly at the top of the address space.
    if (uint64_t{addr} + size > 0x100000000ull) { *error = "DOL text section wraps"; return false; }
    out->text.push_back(std::move(t));
  }
  // Data sections are only read for addresses: a misaligned or wrapping one is left out.
  for (int i = 7; i < 18; ++i) {
    // Sizes round down to whole words: 6 bytes give one word, and fewer than 4 give zero and are
    // skipped. A data section outside the file is also skipped, whereas for text that is an error.
    uint32_t off = be32(f, 0x00 + i * 4), addr = be32(f, 0x48 + i * 4), size = be32(f, 0x90 + i * 4) & ~3u;
    TextRange d;
    d.start = addr;
    if (size == 0 || addr % 4 != 0 || uint64_t{addr} + size > 0x100000000ull || !read_words(f, off, size, &d)) continue;
    out->data.push_back(std::move(d));
  }
  std::sort(out->text.begin(), out->text.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::sort(out->data.begin(), out->data.end(), [](auto& a, auto& b) { return a.start < b.start; });
  for (size_t i = 1; i < out->text.size(); ++i) {
    // Touching sections pass: 8 bytes at 0x80003100 may be followed by a section at 0x80003108.
    if (out->text[i - 1].start + out->text[i - 1].size() > out->text[i].start) {
      *error = "DOL text sections overlap";
      return false;
    }
  }
  if (out->text.empty()) { *error = "DOL has no text section"; return false; }
  return true;
}

bool parse_rel(std::span<const uint8_t> f, const std::string& name, RelImage* out, std::string* error) {
  zarn::rel::Module m;
  if (!zarn::rel::parse_rel(f, &m, error)) return false;
  *out = RelImage{};
  out->name = name;
  out->id = m.id;
  out->bss_size = m.bss_size;
  out->file_size = static_cast<uint32_t>(f.size());
  // Must precede the slot arithmetic below: id 0 would land one slot under the base, and 17 past
  // the last slot.
  if (out->id < 1 || out->id > kRelIdMax) {
    *error = "REL id " + std::to_string(out->id) + " outside 1.." + std::to_string(kRelIdMax);
    return false;
  }
  out->load_address = kRelSlotBase + (out->id - 1) * kRelSlotSize;
  out->image_size = out->file_size;
  // The resident image ends where the relocation data begins (version 3 records it).
  if (m.relocation_offset != 0 && m.relocation_offset <= f.size()) out->image_size = m.relocation_offset;
  // Import table and relocation data can come in either order, so the lower offset wins. With a
  // 0x100-byte file, relocations at 0xA0 and imports at 0x90, the size goes from 0x100 to 0xA0 to
  // 0x90.
  if (m.import_offset != 0 && m.import_offset < out->image_size) out->image_size = m.import_offset;
  // Comes last because a recorded fix size replaces the estimate, even with a larger value. The
  // BSS address is derived from this result.
  if (m.version >= 3 && m.fix_size != 0 && m.fix_size <= f.size()) out->image_size = m.fix_size;
  if (out->image_size > kRelSlotSize) {
    *error = "REL image larger than its 64 KiB slot";
    return false;
  }
  const uint8_t entry_sections[3] = {m.prolog_section, m.epilog_section, m.unresolved_section};
  const uint32_t entry_offsets[3] = {m.prolog, m.epilog, m.unresolved};
  bool found = false;
  for (uint32_t i = 0; i < m.sections.size(); ++i) {
    const zarn::rel::Section& s = m.sections[i];
    // Prolog, epilog and unresolved routine, each by its section and offset.
    for (uint32_t k = 0; k < 3; ++k) {
      // An entry offset at or past its section's end is dropped without an error, so prolog can
      // stay 0. Duplicates are kept: prolog and unresolved at the same place give two equal
      // entries.
      if (entry_sections[k] != i || s.offset == 0 || entry_offsets[k] >= s.size) continue;
      out->entries.push_back(out->load_address + s.offset + entry_offsets[k]);
      if (k == 0) out->prolog = out->entries.back();
    }
    // The first non-empty executable section becomes the text. The loop runs on afterwards because
    // later sections may still hold entry points.
    if (!s.executable || s.size == 0 || found) continue;
    if (s.offset == 0 || s.offset % 4 != 0 || !read_words(f, s.offset, s.size, &out->text)) {
      *error = "REL executable section outside the file or misaligned";
      return false;
    }
    if (uint64_t{s.offset} + s.size > kRelSlotSize) {
      *error = "REL text outside its slot";
      return false;
    }
    out->text.start = out->load_address + s.offset;
    found = true;
  }
  if (!found) { *error = "REL has no executable section"; return false; }
  out->crc32 = crc32(f);
  // The span belongs to the caller, so linking needs its own copy of the bytes. The checksum above
  // covers them as they were before relocation.
  out->file.assign(f.begin(), f.end());
  out->sections = std::move(m.sections);
  out->imports = std::move(m.imports);
  out->text_offset = out->text.start - out->load_address;
  return true;
}

uint32_t RelImage::section_address(uint32_t index) const {
  if (index >= sections.size()) return 0;
  const zarn::rel::Section& s = sections[index];
  // No file offset but a size means BSS, which is placed after the resident image, rounded up to 8
  // bytes. An empty section or an index past the table gives 0.
  if (s.offset == 0) return s.size ? bss_address() : 0;
  return load_address + s.offset;
}

bool link_rels(std::vector<RelImage>* rels, std::string* error) {
  using zarn::rel::Record;
  for (RelImage& r : *rels) {
    // Patching works on a fresh copy of the unrelocated file, so neither the order of the modules
    // nor a second call changes the result.
    std::vector<uint8_t> img = r.file;
    for (const zarn::rel::Import& imp : r.imports) {
      const RelImage* target = nullptr;
      for (const RelImage& o : *rels)
        if (o.id == imp.module) target = &o;
      if (imp.module != 0 && !target) continue;  // a module not translated: its relocations stay unresolved
      // The list is a small state machine: a section record selects which of this module's
      // sections is patched and restarts the position at its beginning.
      uint32_t section = 0, pos = 0;
      for (const Record& rec : imp.records) {
        const uint8_t type = rec.type, sec = rec.section;
        if (type == zarn::rel::kDolphinEnd) break;
        if (type == zarn::rel::kDolphinSection) {
          section = sec;
          pos = 0;
          continue;
        }
        // Distances count from the previous record, so this must come before the no-op test: a
        // no-op patches nothing but still moves the position.
        pos += rec.distance;
        if (type == zarn::rel::kDolphinNop || type == zarn::rel::kNone) continue;
        // Here sec is the section referred to in the target module, not the one being patched. For
        // module 0 the addend is already the full address.
        uint32_t sym = imp.module == 0 ? rec.addend : target->section_address(sec) + rec.addend;
        if (section >= r.sections.size()) { *error = r.name + ": relocation in a missing section"; return false; }
        uint32_t base = r.sections[section].offset;
        if (base == 0) continue;  // BSS: nothing in the file to patch
        // Added in 64 bits so that the check against the file size below cannot be passed by a
        // wrapped sum.
        uint64_t at = uint64_t{base} + pos;
        uint32_t paddr = r.load_address + static_cast<uint32_t>(at);
        uint32_t width = (type == 3 || type == 4 || type == 5 || type == 6) ? 2 : 4;
        if (at + width > img.size()) { *error = r.name + ": relocation outside the file"; return false; }
        // Full-word types need the old word because branches keep their opcode and flag bits.
        // Half-word types overwrite all 16 bits.
        uint32_t w = width == 4 ? be32(img, at) : 0;
        uint32_t v = 0;
        switch (type) {
          case 1: v = sym; break;
          case 2: v = (w & ~0x03FFFFFCu) | (sym & 0x03FFFFFCu); break;
          case 3: case 4: v = sym & 0xFFFF; break;
          case 5: v = sym >> 16; break;
          // The low half is later added as a signed number, so the high half rounds up to make up
          // for it: 0x80018000 gives 0x8002, and 0x80020000 - 0x8000 is the address again. Type 5
          // would give 0x8001.
          case 6: v = ((sym + 0x8000) >> 16) & 0xFFFF; break;
          case 7: case 8: case 9: v = (w & ~0xFFFCu) | (sym & 0xFFFCu); break;
          // Relative to the patched instruction's own address: 0x80003100 - 0x81820080 masks to
          // 0x027E3080, which turns 0x48000001 into 0x4A7E3081.
          case 10: v = (w & ~0x03FFFFFCu) | ((sym - paddr) & 0x03FFFFFCu); break;
          case 11: case 12: case 13: v = (w & ~0xFFFCu) | ((sym - paddr) & 0xFFFCu); break;
          case 26: v = sym - paddr; break;
          default: *error = r.name + ": relocation type " + std::to_string(type) + " not supported"; return false;
        }
        if (width == 2) {
          img[at] = static_cast<uint8_t>(v >> 8);
          img[at + 1] = static_cast<uint8_t>(v);
        } else {
          for (int k = 0; k < 4; ++k) img[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
        }
      }
    }
    for (size_t i = 0; i < r.text.words.size(); ++i) r.text.words[i] = be32(img, r.text_offset + i * 4);
    // Cleared first so that linking again does not append the same ranges twice.
    r.data.clear();
    // The other sections with bytes in the resident image, as whole words.
    for (const zarn::rel::Section& s : r.sections) {
      // Limited by the resident image and not the file, as bytes beyond it do not stay in the
      // module's slot. The offset is tested first so that the subtraction cannot underflow.
      if (s.executable || s.offset == 0 || s.offset % 4 || s.offset > r.image_size || s.size > r.image_size - s.offset)
        continue;
      TextRange d;
      d.start = r.load_address + s.offset;
      if (read_words(img, s.offset, s.size & ~3u, &d) && !d.words.empty()) r.data.push_back(std::move(d));
    }
  }
  return true;
}

bool parse_config(const std::string& text, GameConfig* out, std::string* error) {
  *out = GameConfig{};
  std::string table;
  std::string pending_key, pending_value;  // a multi-line array being collected
  size_t line_no = 0, start = 0;
  // Stores one key and value according to the current table. False means a malformed value, for
  // which the caller writes the message; unknown keys are accepted and ignored.
  auto handle = [&](const std::string& key, const std::string& value) -> bool {
    // The key plays no part here: each value is one hook address or an array of them.
    if (table == "hle.hooks") {
      std::string v = value;
      if (!v.empty() && v.front() == '[') {
        if (v.back() != ']') return false;
        v = v.substr(1, v.size() - 2);
        size_t p = 0;
        while (p <= v.size()) {
          size_t q = v.find(',', p);
          std::string item = trim(v.substr(p, q == std::string::npos ? std::string::npos : q - p));
          // Skipping empty items allows a trailing comma and an empty array.
          if (!item.empty()) {
            uint64_t a;
            if (!parse_int(item, &a) || a > 0xFFFFFFFF) return false;
            out->hooks.push_back(static_cast<uint32_t>(a));
          }
          if (q == std::string::npos) break;
          p = q + 1;
        }
        return true;
      }
      uint64_t a;
      if (!parse_int(v, &a) || a > 0xFFFFFFFF) return false;
      out->hooks.push_back(static_cast<uint32_t>(a));
      return true;
    }
    if (table != "" && table != "game") return true;  // other tables belong to other tools
    std::string s;
    if (key == "id" || key == "game_id") return parse_string(value, &out->game_id);
    if (key == "name") return parse_string(value, &out->name);
    if (key == "disc_root") return parse_string(value, &out->disc_root);
    if (key == "ram_size") {
      uint64_t v;
      if (!parse_int(value, &v) || v > 0x4000000) return false;
      out->ram_size = static_cast<uint32_t>(v);
    }
    return true;
  };
  // The end is marked by start = size + 1, so a last line without a newline is still read.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = trim(strip_comment(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    ++line_no;
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (!pending_key.empty()) {
      // Comments were stripped line by line before joining, so one inside the array cannot swallow
      // the items after it.
      pending_value += " " + line;
      if (line.find(']') != std::string::npos) {
        if (!handle(pending_key, trim(pending_value))) {
          *error = "game.toml: bad value for " + pending_key;
          return false;
        }
        pending_key.clear();
      }
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') { *error = "game.toml line " + std::to_string(line_no) + ": bad table"; return false; }
      table = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) { *error = "game.toml line " + std::to_string(line_no) + ": expected key = value"; return false; }
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
    // Applies in ignored tables too; otherwise the continuation lines of their arrays would be
    // taken for keys and fail.
    if (!value.empty() && value.front() == '[' && value.find(']') == std::string::npos) {
      pending_key = key;
      pending_value = value;
      continue;
    }
    if (!handle(key, value)) { *error = "game.toml line " + std::to_string(line_no) + ": bad value for " + key; return false; }
  }
  if (!pending_key.empty()) { *error = "game.toml: unterminated array " + pending_key; return false; }
  for (uint32_t h : out->hooks) {
    if (h % 4 != 0) { *error = "game.toml: hook address not 4-aligned"; return false; }
  }
  // Sorting must come first, since unique only removes equal neighbours.
  std::sort(out->hooks.begin(), out->hooks.end());
  out->hooks.erase(std::unique(out->hooks.begin(), out->hooks.end()), out->hooks.end());
  return true;
}

uint32_t crc32(std::span<const uint8_t> bytes) {
  static uint32_t table[256] = {};
  // Entry 1 is non-zero once the table is built, so it doubles as the built flag. Entry 0 could
  // not, being zero either way.
  if (table[1] == 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  // Reflected CRC-32, with the register inverted at start and end: the digits 123456789 give
  // 0xCBF43926, and empty input gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint64_t fnv1a64(std::span<const uint8_t> bytes) { return zarn::portable::fnv1a64(bytes.data(), bytes.size()); }

}  // namespace quillet
