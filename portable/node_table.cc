/*
 * Walks the nodes once in index order and builds the full path of each file from a stack of open
 * folders, whose top is the parent of the current node. Node 0 is the root and gives the node
 * count. The first broken bound ends the walk through refuse, which words the reason if the caller
 * wants it.
 */
#include "portable/node_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "portable/byte_order.h"

namespace zarn::portable {
namespace {

bool refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string hex_text(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

std::string printable_bytes(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so a name that holds the text \x0A cannot pass for an escaped
    // newline.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

bool walk_node_table(std::span<const uint8_t> table, const NodeWalk& walk, std::vector<NodeFile>* files,
                     std::string* error) {
  files->clear();
  if (table.size() < kNodeSize) return refuse(error, "table too small");
  const uint32_t count = load_be32(table.data() + 8);
  // Multiplied in 64 bits: 0x15555556 entries of 12 bytes would wrap to 8 in 32 bits and seem to
  // fit.
  if (count == 0 || uint64_t{count} * kNodeSize > table.size()) {
    return refuse(error, std::to_string(count) + " entries do not fit in the table");
  }
  const std::span<const uint8_t> names = table.subspan(uint64_t{count} * kNodeSize);

  struct Folder {
    // Index of the first node after the folder's contents: folder 3 with end 6 holds nodes 4 and
    // 5.
    uint32_t end;
    std::string path;
  };
  std::vector<Folder> folders{{count, walk.root}};
  uint64_t path_bytes = 0;
  std::string name;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t* node = table.data() + uint64_t{i} * kNodeSize;
    while (folders.size() > 1 && folders.back().end <= i) folders.pop_back();

    const uint32_t name_offset = load_be32(node) & 0xFFFFFF;
    if (name_offset >= names.size()) {
      return refuse(error, "name offset " + hex_text(name_offset) + " outside the name table");
    }
    const auto* start = names.data() + name_offset;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, names.size() - name_offset));
    if (!zero) return refuse(error, "unterminated name at " + hex_text(name_offset));
    const std::string_view raw(reinterpret_cast<const char*>(start), size_t(zero - start));
    if (!walk.name) {
      name = raw;
    } else if (auto why = walk.name(raw, &name)) {
      return refuse(error, "entry " + std::to_string(i) + " refused (" + *why + ")");
    }

    const Folder& parent = folders.back();
    if (parent.path.size() + 1 + name.size() > walk.max_path_bytes) {
      return refuse(error, "entry " + std::to_string(i) + " has a path longer than " +
                               std::to_string(walk.max_path_bytes) + " bytes");
    }
    std::string path = parent.path.empty() ? name : parent.path + "/" + name;
    // Folder paths count as well as file paths, since deep nesting repeats long prefixes from a
    // small table.
    path_bytes += path.size();
    if (path_bytes > walk.max_total_path_bytes) {
      return refuse(error, "the paths of the table exceed " + std::to_string(walk.max_total_path_bytes) + " bytes");
    }

    const uint32_t field4 = load_be32(node + 4), field8 = load_be32(node + 8);
    if (node[0] == 0) {
      // Subtracting avoids a sum that could wrap: in a container of 100, offset 90 leaves 10, so a
      // size of 20 is refused.
      if (walk.container_size < field4 || walk.container_size - field4 < field8) {
        return refuse(error, "file " + (walk.escape_paths ? printable_bytes(path) : path) + " (" + hex_text(field4) +
                                 ", " + std::to_string(field8) + " bytes) outside " + walk.container);
      }
      files->push_back({std::move(path), walk.base + field4, field8});
    } else {
      // Ends that never exceed the parent's keep the stack nested, which the popping by end relies
      // on.
      if (field8 <= i || field8 > parent.end) {
        return refuse(error, "directory entry " + std::to_string(i) + " with an invalid end " + std::to_string(field8));
      }
      // May reallocate the stack, so parent must not be used after this.
      folders.push_back({field8, std::move(path)});
    }
  }
  return true;
}

}  // namespace zarn::portable
