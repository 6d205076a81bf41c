// The first bytes of a console disc: the disc header (extracted as sys/boot.bin), the second
// header (sys/bi2.bin) and the apploader's header, big-endian at fixed offsets from the start of
// the image. The extractor checks and splits an image by them, start-up reads the extracted
// files, and the disc writer lays them out: one layout for the three. Header only, any thread.
#pragma once
#include <cstdint>
#include <span>

#include "portable/byte_order.h"

// Names of one layout, apart from the rest of the portable layer so that a user may take them
// all with `using namespace`.
namespace zarn::portable::disc_layout {

// The disc header: game ID (6 ASCII bytes, game code then maker code) at 0, the title after
// the magics, then the places of the main DOL and the file system table.
inline constexpr uint32_t kDiscHeaderSize = 0x440;
inline constexpr uint32_t kGameIdSize = 6;
inline constexpr uint32_t kWiiMagicField = 0x18, kDiscMagicField = 0x1C;
inline constexpr uint32_t kWiiDiscMagic = 0x5D1C9EA3, kDiscMagic = 0xC2339F3D;
// The IDs and both magics: the part of the header that the console keeps at the start of RAM.
inline constexpr uint32_t kDiscIdSize = 0x20;
inline constexpr uint32_t kTitleField = 0x20, kTitleCapacity = 0x3E0;  // with its terminating zero
inline constexpr uint32_t kDolOffsetField = 0x420, kFstOffsetField = 0x424, kFstSizeField = 0x428,
                          kFstMaxSizeField = 0x42C;

// bi2.bin follows the header; the console keeps its memory size and country code there.
inline constexpr uint32_t kBi2Offset = kDiscHeaderSize, kBi2Size = 0x2000;
inline constexpr uint32_t kBi2MemorySizeField = 0x04, kBi2CountryField = 0x18;
inline constexpr uint32_t kCountryPal = 2;

// The apploader follows bi2.bin: a 32-byte header whose body and trailer sizes give its length.
inline constexpr uint32_t kApploaderOffset = kBi2Offset + kBi2Size;
inline constexpr uint32_t kApploaderHeaderSize = 32;
inline constexpr uint32_t kApploaderSizeField = 0x14, kApploaderTrailerSizeField = 0x18;
// The least an image holds: both headers and the apploader's header.
inline constexpr uint64_t kMinImageSize = kApploaderOffset + kApploaderHeaderSize;

// The header's words. Read from the first bytes of a header: a field those bytes do not wholly
// hold reads as 0, so a caller that needs a field checks the length it read first.
struct DiscHeaderFields {
  uint32_t wii_magic = 0, magic = 0;
  uint32_t dol_offset = 0, fst_offset = 0, fst_size = 0, fst_max_size = 0;
  bool has_magic() const { return magic == kDiscMagic; }
  bool is_wii() const { return wii_magic == kWiiDiscMagic; }
};

inline DiscHeaderFields read_disc_header_fields(std::span<const uint8_t> header) {
  const auto word = [&](uint32_t field) { return header.size() >= field + 4 ? load_be32(header.data() + field) : 0u; };
  DiscHeaderFields f;
  f.wii_magic = word(kWiiMagicField);
  f.magic = word(kDiscMagicField);
  f.dol_offset = word(kDolOffsetField);
  f.fst_offset = word(kFstOffsetField);
  f.fst_size = word(kFstSizeField);
  f.fst_max_size = word(kFstMaxSizeField);
  return f;
}

// Stores every word of `f` into a whole header; the game ID and the title are the caller's.
inline void write_disc_header_fields(const DiscHeaderFields& f, std::span<uint8_t, kDiscHeaderSize> header) {
  store_be(header.data() + kWiiMagicField, f.wii_magic);
  store_be(header.data() + kDiscMagicField, f.magic);
  store_be(header.data() + kDolOffsetField, f.dol_offset);
  store_be(header.data() + kFstOffsetField, f.fst_offset);
  store_be(header.data() + kFstSizeField, f.fst_size);
  store_be(header.data() + kFstMaxSizeField, f.fst_max_size);
}

}  // namespace zarn::portable::disc_layout
