/*
 * Builds the byte layouts of a DOL, a disc header and a file table in memory and writes them out
 * as a disc folder for tests. Numbers are stored big-endian through put32, into buffers sized
 * beforehand, and write_disc_folder joins the pieces so that the unmodified defaults agree with
 * each other.
 */
#include "runtime/boot/test_disc.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "runtime/ppc/big_endian.h"

namespace zarn::testing {

namespace {

// Does not grow the buffer: `at` + 4 must lie within it.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { zarn::be::store32(b.data() + at, v); }

}  // namespace

std::vector<uint8_t> make_dol(const std::vector<DolSection>& text, const std::vector<DolSection>& data,
                              uint32_t bss_address, uint32_t bss_size, uint32_t entry) {
  std::vector<uint8_t> dol(0x100, 0);
  // The offset is taken before the bytes are appended: the first section starts at 0x100, and
  // after 64 bytes the next at 0x140.
  auto add = [&dol](size_t slot, const DolSection& s) {
    put32(dol, 4 * slot, uint32_t(dol.size()));
    put32(dol, 0x48 + 4 * slot, s.address);
    put32(dol, 0x90 + 4 * slot, uint32_t(s.bytes.size()));
    dol.insert(dol.end(), s.bytes.begin(), s.bytes.end());
  };
  for (size_t i = 0; i < text.size() && i < 7; ++i) add(i, text[i]);
  // Data slots follow the seven text slots; the last, 17, has its size at 0xD4, just below the BSS
  // address at 0xD8.
  for (size_t i = 0; i < data.size() && i < 11; ++i) add(7 + i, data[i]);
  put32(dol, 0xD8, bss_address);
  put32(dol, 0xDC, bss_size);
  put32(dol, 0xE0, entry);
  return dol;
}

std::vector<uint8_t> make_disc_header(const std::string& game_id, bool magic, uint32_t fst_size,
                                      uint32_t fst_max) {
  std::vector<uint8_t> h(0x440, 0);
  // A short ID leaves zero bytes, a long one is cut.
  for (size_t i = 0; i < game_id.size() && i < 6; ++i) h[i] = uint8_t(game_id[i]);
  if (magic) put32(h, 0x1C, 0xC2339F3D);
  put32(h, 0x428, fst_size);
  put32(h, 0x42C, fst_max);
  return h;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete for the next
  // reader.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string write_disc_folder(const std::string& root, const DiscFolder& folder) {
  std::string disc = root + "/disc";
  std::vector<uint8_t> dol = folder.dol;
  if (dol.empty()) dol = make_dol({{0x80003100, std::vector<uint8_t>(64, 0x60)}}, {}, 0, 0, 0x80003100);
  write_file(disc + "/sys/main.dol", dol);
  std::vector<uint8_t> fst(0x30, 0);  // a file table with its root folder only
  put32(fst, 0, 0x01000000);
  put32(fst, 8, 1);
  write_file(disc + "/sys/boot.bin", make_disc_header(folder.game_id, true, uint32_t(fst.size()), 0x40));
  write_file(disc + "/sys/bi2.bin", std::vector<uint8_t>(0x2000, 0));
  write_file(disc + "/sys/fst.bin", fst);
  if (folder.manifest) write_text(root + "/manifest.json", "{\n  \"image\": \"game.iso\",\n  \"files\": 3\n}\n");
  if (folder.image) {
    std::vector<uint8_t> image =
        make_disc_header(folder.image_id.empty() ? folder.game_id : folder.image_id, folder.image_magic, 0x30, 0x40);
    // The header grows with zeros to 0x8000 bytes, the size that file-table bounds are tested
    // against.
    image.resize(0x8000, 0);
    write_file(root + "/game.iso", image);
  }
  return disc;
}

}  // namespace zarn::testing
