// Small disc images for the extractor's tests and fuzz seeds, built in memory: a valid
// header, bi2, apploader, a one-section DOL, an FST from a file list, the file data.
// Hostile variants are made by editing the returned bytes or by encoding raw nodes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrum::testing {

struct TreeFile {
  std::string path;  // '/'-separated, raw name bytes (Shift-JIS allowed)
  std::vector<uint8_t> data;
};

// One raw node; the root (node 0) is added by `encode_nodes` with the node count.
struct RawNode {
  bool directory = false;
  std::string name;
  uint32_t field4 = 0;  // data offset (file) or parent (folder)
  uint32_t field8 = 0;  // size (file) or end index (folder)
  int64_t name_offset = -1;  // >= 0: stored instead of the offset of `name`
};

// Node table followed by the name table; `leading_empty_name` puts "" first (U8 style).
std::vector<uint8_t> encode_nodes(const std::vector<RawNode>& nodes, bool leading_empty_name = false);

// Nodes for a file tree (folders first-seen order, sorted by name); file i's data offset is
// `offsets[i]` in the order returned in `order`.
std::vector<RawNode> tree_nodes(const std::vector<TreeFile>& files, const std::vector<uint32_t>& offsets,
                                std::vector<size_t>* order);

struct Layout {
  uint32_t dol_offset = 0, dol_size = 0, fst_offset = 0, fst_size = 0, apploader_size = 0;
  std::vector<std::pair<std::string, uint32_t>> files;  // path, image offset (node order)
};

std::vector<uint8_t> build_image(const std::vector<TreeFile>& files, const std::string& game_id = "GTTE01",
                                 Layout* layout = nullptr);

std::vector<uint8_t> build_u8(const std::vector<TreeFile>& files);

std::vector<uint8_t> pattern(size_t size, uint32_t seed);
void put_be32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

}  // namespace ostrum::testing
