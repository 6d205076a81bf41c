// The node table of the disc's file system table (sys/fst.bin) and of U8 archives: 12-byte
// nodes {folder flag and 24-bit name offset, data offset or parent, size or end}, then the
// names. One walker for every reader (start-up, the DVD drive, the extractor, the disc
// writer's checks): the table comes from the user's files, so the node count must fit, every
// name lie in the name table and end there, every folder end after itself and inside its
// parent, every file lie inside its container, and the paths stay within the given bounds.
// Plain functions, no state: any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::portable {

inline constexpr size_t kNodeSize = 12;

struct NodeFile {
  std::string path;     // '/'-separated, below the walk's root
  uint64_t offset = 0;  // the walk's base plus the stored offset
  uint32_t size = 0;
};

// How a table is walked, and the words its messages use.
struct NodeWalk {
  uint64_t base = 0;            // added to every stored offset
  uint64_t container_size = 0;  // every file's stored offset and size lie inside
  std::string root;             // the top folder's path ("" : names at the top stand alone)
  size_t max_path_bytes = std::numeric_limits<size_t>::max();          // one path
  uint64_t max_total_path_bytes = std::numeric_limits<uint64_t>::max();  // all paths of the table
  // Turns a raw name into the one paths are built from, or says why it is refused; none: the
  // raw bytes stand.
  std::function<std::optional<std::string>(std::string_view raw, std::string* name)> name;
  const char* container = "its container";  // where a file must lie, in its message
  bool escape_paths = false;                  // paths in messages through printable_bytes
};

// The table's files in node order; false with `error` (may be null) naming the first node
// that breaks a bound, and `files` then holds those before it.
bool walk_node_table(std::span<const uint8_t> table, const NodeWalk& walk, std::vector<NodeFile>* files,
                     std::string* error);

// `text` with every byte outside printable ASCII, and the backslash, written as \xNN, for messages.
std::string printable_bytes(std::string_view text);

// `value` as 0x followed by upper-case hexadecimal digits.
std::string hex_text(uint64_t value);

}  // namespace zarn::portable
