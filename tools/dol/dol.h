// The console's DOL executable: a 256-byte header with 7 text and 11 data section slots,
// one BSS range and the entry point, followed by the section bytes. `write_dol` refuses an
// image the console's loader could not place; `parse_dol` checks every field it reads.
// Plain functions, no state: safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::dol {

inline constexpr uint32_t kHeaderSize = 0x100;
inline constexpr int kTextSlots = 7;
inline constexpr int kDataSlots = 11;
inline constexpr uint32_t kAlignment = 32;

struct Section {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;  // empty: the slot is unused
};

struct Image {
  std::array<Section, kTextSlots> text;
  std::array<Section, kDataSlots> data;
  uint32_t bss_address = 0, bss_size = 0, entry = 0;
};

// Checks placement (RAM range, no overlaps between padded sections, entry inside a text
// section) and writes the file: offsets and sizes padded to 32 bytes.
bool write_dol(const Image& image, std::vector<uint8_t>* out, std::string* error);

// Reads a DOL back. Sizes are those stored in the header (thus padded).
bool parse_dol(std::span<const uint8_t> file, Image* out, std::string* error);

}  // namespace zarn::dol
