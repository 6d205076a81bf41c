// Reading what the translator translates: the DOL executable, REL modules and game.toml.
// Every offset and size read from a file is checked against the file before use; a bad
// file yields false and a message, never a partial result.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/cpu/guest_address.h"
#include "tools/rel/rel.h"

namespace quillet {

// Each module runs at a fixed 64 KiB slot by its id (1 to 16), from just above the console's RAM.
inline constexpr uint32_t kRelSlotBase = zarn::cpu::kConsoleRamEnd;
inline constexpr uint32_t kRelSlotSize = 0x10000;
inline constexpr uint32_t kRelIdMax = 16;

// Words of a section at its guest address: instructions for text, and the data sections
// the translator reads jump tables and code addresses from.
struct TextRange {
  uint32_t start = 0;
  std::vector<uint32_t> words;  // host order
  uint32_t size() const { return static_cast<uint32_t>(words.size() * 4); }
  bool holds(uint32_t a) const { return a - start < size(); }
  uint32_t at(uint32_t a) const { return words[(a - start) / 4]; }
};

struct DolImage {
  uint32_t entry = 0;
  std::vector<TextRange> text;  // non-empty text sections, in address order
  std::vector<TextRange> data;  // non-empty data sections (whole words), in address order
};

struct RelImage {
  uint32_t id = 0;
  std::string name;  // from the file name, without extension
  uint32_t file_size = 0, image_size = 0, bss_size = 0, crc32 = 0;
  uint32_t load_address = 0;  // fixed slot: kRelSlotBase + (id - 1) * kRelSlotSize
  uint32_t prolog = 0;        // guest address of the prolog, 0 when none
  std::vector<uint32_t> entries;  // prolog, epilog and unresolved routine: those in the file
  TextRange text;             // the executable section at its fixed address
  std::vector<TextRange> data;    // its other sections in the file, as linked (link_rels)
  // Internal to linking: the file, its section table and its relocation lists.
  std::vector<uint8_t> file;
  std::vector<zarn::rel::Section> sections;
  std::vector<zarn::rel::Import> imports;
  uint32_t text_offset = 0;
  uint32_t bss_address() const { return bss_size ? (load_address + image_size + 7) & ~7u : 0; }
  uint32_t section_address(uint32_t index) const;
};

// Applies every relocation of every module as the runtime's linking at fixed addresses
// will, so that the translated text is the code that runs and the data holds the addresses
// it will hold. False on a malformed table.
bool link_rels(std::vector<RelImage>* rels, std::string* error);

struct GameConfig {
  std::string game_id;
  std::string name;
  std::string disc_root;
  uint32_t ram_size = 0x1900000;
  std::vector<uint32_t> hooks;  // ascending, unique, 4-aligned
};

bool parse_dol(std::span<const uint8_t> file, DolImage* out, std::string* error);
bool parse_rel(std::span<const uint8_t> file, const std::string& name, RelImage* out, std::string* error);
// The game.toml subset: top-level or [game] string keys id/game_id, name, disc_root, an
// integer ram_size, and every integer (or array of integers) under [hle.hooks].
bool parse_config(const std::string& text, GameConfig* out, std::string* error);

uint32_t crc32(std::span<const uint8_t> bytes);
uint64_t fnv1a64(std::span<const uint8_t> bytes);

}  // namespace quillet
