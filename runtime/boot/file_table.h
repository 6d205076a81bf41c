// The disc's file system table (sys/fst.bin) as the game walks it: 12-byte nodes, then the
// names. The table comes from the user's files, so start-up checks it with the bounds the
// extractor applies before it writes a disc folder: the node count fits, every name lies in
// the name table and ends there, every folder ends after itself and inside its parent, every
// file lies inside the disc image, and paths stay bounded. A table that fails sends the
// game's reads outside the image or its walks round in circles. Plain functions, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::boot {

inline constexpr uint64_t kFstSizeLimit = 0xC00000;  // a table of this size or more is never placed in RAM
inline constexpr size_t kMaxFstPathBytes = 1024;             // one path
inline constexpr uint64_t kMaxFstPathTotalBytes = 64 << 20;  // all paths of the table

struct FstFile {
  uint64_t offset = 0;  // in the disc image
  uint32_t size = 0;
  std::string path;  // '/'-separated, the disc's own name bytes
};

// The table's files in node order; false with `error` naming the first node out of bounds.
bool read_file_table(std::span<const uint8_t> table, uint64_t image_size, std::vector<FstFile>* files,
                     std::string* error);

// `text` with every byte outside printable ASCII written as \xNN, for messages.
std::string printable_bytes(std::string_view text);

}  // namespace zarn::boot
