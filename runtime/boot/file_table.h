// The disc's file system table (sys/fst.bin) as the game walks it, checked at start-up with
// the bounds the extractor applies before it writes a disc folder (portable/node_table.h):
// a table that fails sends the game's reads outside the image or its walks round in circles.
// Plain functions, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "portable/node_table.h"

namespace zarn::boot {

inline constexpr uint64_t kFstSizeLimit = 0xC00000;  // a table of this size or more is never placed in RAM
inline constexpr size_t kMaxFstPathBytes = 1024;             // one path
inline constexpr uint64_t kMaxFstPathTotalBytes = 64 << 20;  // all paths of the table

// A file of the disc: `offset` in the disc image, `path` in the disc's own name bytes.
using FstFile = portable::NodeFile;

// The table's files in node order; false with `error` naming the first node out of bounds.
bool read_file_table(std::span<const uint8_t> table, uint64_t image_size, std::vector<FstFile>* files,
                     std::string* error);

}  // namespace zarn::boot
