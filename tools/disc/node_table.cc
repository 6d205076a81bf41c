/*
 * Turns a list of file paths into the bytes of a node table, and reads such a table back. Building
 * goes through three forms: paths are sorted into a tree of `Folder` maps, the tree is flattened
 * in pre-order into numbered nodes, and the nodes are written out with the name bytes after them.
 * Reading leaves the walk to `portable::walk_node_table` and supplies only the name check. Both
 * directions use `valid_name`, so they accept names by the same rule.
 */
#include "tools/disc/node_table.h"

#include <algorithm>
#include <map>
#include <set>

#include "portable/file_names.h"
#include "portable/node_table.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"

namespace zarn::disc {
namespace {

using zarn::be::fail;

// A key is in `files` or in `folders`, not in both; `names` has an entry for either kind.
struct Folder {
  std::map<std::string, Folder> folders;   // keyed by the lower-case name
  std::map<std::string, size_t> files;     // lower-case name -> input index
  std::map<std::string, std::string> names;  // lower-case -> name as given
};

}  // namespace

bool valid_name(const std::string& name, zarn::sys::ShiftJis& converter, std::string* reason) {
  const char* problem = zarn::sys::file_name_problem(name, converter);
  return problem ? fail(reason, problem) : true;
}

bool build_node_table(const std::vector<TreeFile>& files, bool leading_empty_name,
                      const std::function<uint32_t(size_t)>& data_offset, NodeTable* out,
                      std::string* error) {
  Folder root;
  zarn::sys::ShiftJis converter;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    Folder* folder = &root;
    size_t start = 0;
    while (true) {
      size_t slash = path.find('/', start);
      // For "a/b.txt" the first round takes "a" and moves `start` to 2; the second finds no slash
      // and takes "b.txt" as the file.
      std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      std::string reason;
      if (!valid_name(name, converter, &reason)) return fail(error, "path \"" + path + "\": " + reason);
      std::string key = zarn::sys::fold_ascii_case(name);
      if (slash == std::string::npos) {
        // Both maps are searched because an earlier path may already have made a folder of this
        // name; the check further down covers the reverse order.
        if (folder->files.count(key) || folder->folders.count(key))
          return fail(error, "two files with the path \"" + path + "\" (letter case ignored)");
        folder->files[key] = i;
        folder->names[key] = name;
        break;
      }
      if (folder->files.count(key)) return fail(error, "path \"" + path + "\" uses a file as a folder");
      // When paths spell a folder differently, as in "Data/a" and then "data/b", they share one
      // folder and the last spelling is stored.
      folder->names[key] = name;
      folder = &folder->folders[key];
      start = slash + 1;
    }
  }

  // Pre-order walk; a folder's children sorted by lower-case name, files and folders mixed.
  struct Node {
    bool folder;
    std::string name;
    uint32_t parent = 0, end = 0;
    size_t file = 0;
  };
  std::vector<Node> nodes{{true, "", 0, 0, 0}};
  std::function<void(const Folder&, uint32_t)> walk = [&](const Folder& f, uint32_t self) {
    std::set<std::string> keys;
    for (auto& [k, v] : f.files) keys.insert(k);
    for (auto& [k, v] : f.folders) keys.insert(k);
    for (const std::string& k : keys) {
      auto file = f.files.find(k);
      if (file != f.files.end()) {
        nodes.push_back({false, f.names.at(k), 0, 0, file->second});
        continue;
      }
      // Kept as an index, not a reference, because the recursive walk appends to `nodes` and may
      // move its storage.
      uint32_t index = uint32_t(nodes.size());
      nodes.push_back({true, f.names.at(k), self, 0, 0});
      walk(f.folders.at(k), index);
      // `end` is the index just past the last descendant. With folder a holding b, then file c
      // beside it, the nodes are root 0, a 1, b 2, c 3, so a ends at 3 and the root at 4.
      nodes[index].end = uint32_t(nodes.size());
    }
  };
  walk(root, 0);
  nodes[0].end = uint32_t(nodes.size());

  NodeTable table;
  std::vector<uint8_t> names;
  if (leading_empty_name) names.push_back(0);
  std::vector<uint8_t>& b = table.bytes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    uint32_t name_offset = 0;
    if (i != 0) {
      name_offset = uint32_t(names.size());
      names.insert(names.end(), n.name.begin(), n.name.end());
      names.push_back(0);
      // The offset shares its word with the folder flag in bit 24, so a larger value would corrupt
      // the node type.
      if (name_offset > 0xFFFFFF) return fail(error, "file names too long for the node table");
    }
    be::append32(b, (n.folder ? 1u << 24 : 0u) | name_offset);
    if (n.folder) {
      be::append32(b, n.parent);
      be::append32(b, n.end);
    } else {
      // Must run before the `push_back` below: the current length of `order` is this file's
      // position in it.
      be::append32(b, data_offset(table.order.size()));
      be::append32(b, files[n.file].size);
      table.order.push_back(n.file);
    }
  }
  b.insert(b.end(), names.begin(), names.end());
  *out = std::move(table);
  return true;
}

bool read_node_table(std::span<const uint8_t> table, uint64_t base, uint64_t container_size,
                     std::vector<TableEntry>* out, std::string* error) {
  portable::NodeWalk walk;
  walk.base = base;
  walk.container_size = container_size;
  zarn::sys::ShiftJis converter;
  // An empty optional accepts the name; a string is the reason for refusing it.
  walk.name = [&converter](std::string_view raw, std::string* name) -> std::optional<std::string> {
    *name = raw;
    std::string reason;
    if (!valid_name(*name, converter, &reason)) return reason;
    return std::nullopt;
  };
  return portable::walk_node_table(table, walk, out, error);
}

}  // namespace zarn::disc
