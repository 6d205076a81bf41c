// Lays out a console disc image: disc header (boot.bin) with the disc magic and the DOL and
// FST locations, bi2.bin, an apploader, the DOL, the FST and the files, each on 32 bytes.
// Also writes U8 archives (same node table, offsets relative to the archive).
// Plain functions, no state: safe from any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::disc {

inline constexpr uint32_t kU8Magic = 0x55AA382D;
inline constexpr uint64_t kMaxImageSize = 0x57058000;  // a full single-layer disc

struct File {
  std::string path;  // on the disc (code page 932), '/'-separated, without a leading '/'
  std::vector<uint8_t> bytes;
};

struct Spec {
  std::string game_id;  // 6 characters, A-Z and 0-9
  std::string title;    // at most 991 bytes: the title field keeps a terminating zero
  std::vector<uint8_t> dol;
  std::vector<File> files;
};

struct Layout {  // where write_image put things
  uint32_t dol_offset = 0, dol_size = 0, fst_offset = 0, fst_size = 0;
  uint32_t apploader_size = 0;  // header + body + trailer
  std::vector<std::pair<std::string, uint32_t>> file_offsets;  // in FST order
};

bool write_image(const Spec& spec, std::vector<uint8_t>* image, Layout* layout, std::string* error);

// A U8 archive of `files` (paths relative to the archive's root).
bool write_u8(const std::vector<File>& files, std::vector<uint8_t>* out, std::string* error);

// Country code of bi2.bin from the region letter of the game ID (J 0, E 1, P and others 2).
uint32_t country_code(const std::string& game_id);

}  // namespace zarn::disc
