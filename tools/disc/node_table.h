// The node table shared by the disc's file system table (FST) and U8 archives: 12-byte
// nodes {type and name offset, data offset or parent, size or end} followed by the names.
// `build_node_table` lays out a file tree (folders sorted by name, ignoring ASCII case);
// `read_node_table` walks one back with every offset checked.
// Plain functions, no state: safe from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "portable/file_names.h"
#include "portable/node_table.h"

namespace zarn::disc {

struct TreeFile {
  std::string path;  // '/'-separated, relative to the tree's root
  uint32_t size = 0;
};

struct NodeTable {
  std::vector<uint8_t> bytes;
  std::vector<size_t> order;  // indices into the input files, in node (and data) order
};

// Checks each path (every component a valid name, no two paths equal ignoring ASCII case, no
// file used as a folder) and builds the table. `data_offset(i)` gives the stored offset of the
// i-th file of `order`, called in node order. `leading_empty_name` starts the name table
// with an empty string (the U8 convention).
bool build_node_table(const std::vector<TreeFile>& files, bool leading_empty_name,
                      const std::function<uint32_t(size_t)>& data_offset, NodeTable* out,
                      std::string* error);

// A file of a table walked back: `offset` is the base plus the stored offset.
using TableEntry = portable::NodeFile;

// Walks a table with the one walker (portable/node_table.h): bounds of names, folder ends
// and file data (inside `container_size`), and every name valid.
bool read_node_table(std::span<const uint8_t> table, uint64_t base, uint64_t container_size,
                     std::vector<TableEntry>* out, std::string* error);

// A name (code page 932, as on the disc) that the extractor accepts as a file name on every
// platform: the rules of portable/file_names.h, with the caller's converter (one per walk).
bool valid_name(const std::string& name, zarn::sys::ShiftJis& converter, std::string* reason);

}  // namespace zarn::disc
