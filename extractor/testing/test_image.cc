/*
 * Turns a list of paths and contents into a disc image or a U8 archive held in memory. Paths
 * become a sorted folder tree, the tree becomes raw nodes, and encode_nodes turns those into table
 * bytes. Both builders run this twice: the table's size depends on names and node count but not on
 * offsets, so a first pass without offsets gives the size and file order, and a second stores the
 * real offsets.
 */
#include "extractor/testing/test_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "portable/byte_order.h"

namespace ostrum::testing {
namespace {

constexpr uint32_t kAppSize = 0x40, kAppTrailer = 0x20;
// The DOL's size is its 0x100 bytes of header plus one text segment of 0x40.
constexpr uint32_t kDolOffset = 0x2500, kDolSize = 0x140;

// Rounds up to a multiple of 32: 33 becomes 64, while 64 stays.
uint32_t align32(uint64_t value) { return static_cast<uint32_t>((value + 31) & ~uint64_t{31}); }

// The maps sort names by byte value, which puts upper-case ASCII before lower-case. A path given
// twice keeps the index of its last entry.
struct Folder {
  std::map<std::string, Folder> folders;
  std::map<std::string, size_t> files;  // name -> index into the input
};

// Walks the tree depth first. The list leaves out the root, so an entry's node number is its
// position plus one. With a.txt and b/arc.u8, b is node 2, its child gets parent 2, and b's end
// index is 4, one past its last descendant.
void emit(const Folder& folder, uint32_t parent, const std::vector<uint32_t>& offsets,
          const std::vector<TreeFile>& input, std::vector<RawNode>* nodes, std::vector<size_t>* order) {
  // Files and folders interleaved by name, as a disc mastering tool would.
  std::map<std::string, int> names;
  for (auto& [name, _] : folder.files) names[name] = 0;
  // Runs after the files, so a name used for both a file and a folder is emitted as the folder.
  for (auto& [name, _] : folder.folders) names[name] = 1;
  for (auto& [name, kind] : names) {
    if (kind == 0) {
      const size_t index = folder.files.at(name);
      // The number of files emitted so far selects the offset. The sizing pass has no offsets and
      // stores 0.
      const uint32_t offset = order->size() < offsets.size() ? offsets[order->size()] : 0;
      nodes->push_back({false, name, offset, static_cast<uint32_t>(input[index].data.size())});
      order->push_back(index);
    } else {
      // Kept as an index, because the recursion grows the vector and could invalidate a reference.
      // The end index is known only after the children are emitted.
      const size_t self = nodes->size();
      nodes->push_back({true, name, parent, 0});
      emit(folder.folders.at(name), static_cast<uint32_t>(self + 1), offsets, input, nodes, order);
      (*nodes)[self].field8 = static_cast<uint32_t>(nodes->size() + 1);
    }
  }
}

}  // namespace

void put_be32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  // Writing past the end grows the buffer with zeros; it is never shortened.
  if (bytes->size() < offset + 4) bytes->resize(offset + 4);
  zarn::portable::store_be(bytes->data() + offset, value);
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // A zero state would stay zero through every shift and xor; adding 1 keeps seed 0 from starting
  // there. Equal seeds repeat the same bytes, so tests can rebuild the expected contents.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

std::vector<uint8_t> encode_nodes(const std::vector<RawNode>& nodes, bool leading_empty_name) {
  const uint32_t count = static_cast<uint32_t>(nodes.size() + 1);
  std::vector<uint8_t> names;
  // Offset 0 then means the empty name, which the root uses, and the first real name starts at 1.
  if (leading_empty_name) names.push_back(0);
  std::vector<uint8_t> out(count * 12);
  put_be32(&out, 0, 0x01000000);
  put_be32(&out, 8, count);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const RawNode& node = nodes[i];
    uint32_t name_offset = static_cast<uint32_t>(names.size());
    names.insert(names.end(), node.name.begin(), node.name.end());
    names.push_back(0);
    if (node.name_offset >= 0) name_offset = static_cast<uint32_t>(node.name_offset);
    // The top byte marks a folder and the low 24 bits hold the name offset; the mask keeps a large
    // override out of the marker.
    put_be32(&out, (i + 1) * 12, (node.directory ? 0x01000000u : 0u) | (name_offset & 0xFFFFFF));
    put_be32(&out, (i + 1) * 12 + 4, node.field4);
    put_be32(&out, (i + 1) * 12 + 8, node.field8);
  }
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

std::vector<RawNode> tree_nodes(const std::vector<TreeFile>& files, const std::vector<uint32_t>& offsets,
                                std::vector<size_t>* order) {
  Folder root;
  for (size_t i = 0; i < files.size(); ++i) {
    Folder* folder = &root;
    std::string rest = files[i].path;
    // Each round takes one folder off the front, creating it on first use: in/x.bin leaves x.bin
    // to be filed under in.
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
      folder = &folder->folders[rest.substr(0, slash)];
    }
    folder->files[rest] = i;
  }
  std::vector<RawNode> nodes;
  // Must be empty before emit, which uses its length to pick the next offset; callers pass the
  // same vector for both passes.
  order->clear();
  emit(root, 0, offsets, files, &nodes, order);
  return nodes;
}

std::vector<uint8_t> build_image(const std::vector<TreeFile>& files, const std::string& game_id, Layout* layout) {
  if (game_id.size() != 6) throw std::invalid_argument("game ID of 6 characters");
  std::vector<size_t> order;
  tree_nodes(files, {}, &order);  // the order first, to place the data
  const uint32_t fst_offset = align32(kDolOffset + kDolSize);
  const uint32_t fst_size = static_cast<uint32_t>(encode_nodes(tree_nodes(files, {}, &order)).size());
  std::vector<uint32_t> offsets;
  uint64_t cursor = align32(uint64_t{fst_offset} + fst_size);
  for (size_t index : order) {
    offsets.push_back(static_cast<uint32_t>(cursor));
    // An empty file does not move the cursor, so it shares its offset with the next file.
    cursor = align32(cursor + files[index].data.size());
  }
  const std::vector<uint8_t> fst = encode_nodes(tree_nodes(files, offsets, &order));

  std::vector<uint8_t> image(std::max<uint64_t>(cursor, uint64_t{fst_offset} + fst.size()));
  std::copy(game_id.begin(), game_id.end(), image.begin());
  put_be32(&image, 0x1C, 0xC2339F3D);
  put_be32(&image, 0x420, kDolOffset);
  put_be32(&image, 0x424, fst_offset);
  put_be32(&image, 0x428, static_cast<uint32_t>(fst.size()));
  // The apploader's 32-byte header sits at 0x2440 and its data at 0x2460. Together they take 128
  // bytes and end at 0x24C0, before the DOL at 0x2500.
  put_be32(&image, 0x2440 + 0x14, kAppSize);
  put_be32(&image, 0x2440 + 0x18, kAppTrailer);
  const std::vector<uint8_t> app = pattern(kAppSize + kAppTrailer, 7);
  std::copy(app.begin(), app.end(), image.begin() + 0x2460);
  put_be32(&image, kDolOffset + 0x00, 0x100);   // text 0 file offset
  put_be32(&image, kDolOffset + 0x48, 0x80003100);
  put_be32(&image, kDolOffset + 0x90, 0x40);    // text 0 size
  const std::vector<uint8_t> text = pattern(0x40, 9);
  std::copy(text.begin(), text.end(), image.begin() + kDolOffset + 0x100);
  std::copy(fst.begin(), fst.end(), image.begin() + fst_offset);
  if (layout) *layout = Layout{kDolOffset, kDolSize, fst_offset, static_cast<uint32_t>(fst.size()),
                               32 + kAppSize + kAppTrailer, {}};
  for (size_t i = 0; i < order.size(); ++i) {
    const TreeFile& file = files[order[i]];
    std::copy(file.data.begin(), file.data.end(), image.begin() + offsets[i]);
    if (layout) layout->files.emplace_back(file.path, offsets[i]);
  }
  return image;
}

std::vector<uint8_t> build_u8(const std::vector<TreeFile>& files) {
  std::vector<size_t> order;
  const uint32_t table_size = static_cast<uint32_t>(encode_nodes(tree_nodes(files, {}, &order), true).size());
  std::vector<uint32_t> offsets;
  // Offsets count from the start of the archive. One 4-byte file named x needs a 27-byte table, so
  // its data starts at 64 and the archive is 96 bytes long.
  uint64_t cursor = align32(32 + uint64_t{table_size});
  for (size_t index : order) {
    offsets.push_back(static_cast<uint32_t>(cursor));
    cursor = align32(cursor + files[index].data.size());
  }
  const std::vector<uint8_t> table = encode_nodes(tree_nodes(files, offsets, &order), true);
  std::vector<uint8_t> out(std::max<uint64_t>(cursor, 32 + table.size()));
  put_be32(&out, 0, 0x55AA382D);
  put_be32(&out, 4, 32);
  put_be32(&out, 8, table_size);
  put_be32(&out, 12, align32(32 + uint64_t{table_size}));
  std::copy(table.begin(), table.end(), out.begin() + 32);
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& data = files[order[i]].data;
    std::copy(data.begin(), data.end(), out.begin() + offsets[i]);
  }
  return out;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to a failed stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty vector, not an exception; check that it exists where
// the difference matters.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ostrum::testing
