// Test support: small generated disc folders and DOL files, laid out as the extractor writes
// them (root/disc/sys/{main.dol,boot.bin,bi2.bin,fst.bin}, root/manifest.json, root/game.iso).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "portable/testing/temp_dir.h"

namespace zarn::testing {

struct DolSection {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// A DOL with the given text and data sections (up to 7 and 11), BSS and entry point.
std::vector<uint8_t> make_dol(const std::vector<DolSection>& text, const std::vector<DolSection>& data,
                              uint32_t bss_address, uint32_t bss_size, uint32_t entry);

// A 0x440-byte disc header with the game ID, the disc magic (when asked) and FST sizes.
std::vector<uint8_t> make_disc_header(const std::string& game_id, bool magic, uint32_t fst_size,
                                      uint32_t fst_max);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);

// A complete disc folder under `root`; returns the disc root (root + "/disc").
struct DiscFolder {
  std::string game_id = "ZTST01";
  std::vector<uint8_t> dol;
  bool manifest = true;
  bool image = true;
  bool image_magic = true;
  std::string image_id;  // empty: game_id
};
std::string write_disc_folder(const std::string& root, const DiscFolder& folder);

// The runtime-main tests still name the fixture by its older name.
using TempFolder = TempDir;

}  // namespace zarn::testing
