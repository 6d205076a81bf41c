#include "tools/disc/node_table.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "portable/file_names.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"

namespace zarn::disc {
namespace {

using zarn::be::fail;

struct Folder {
  std::map<std::string, Folder> folders;   // keyed by the lower-case name
  std::map<std::string, size_t> files;     // lower-case name -> input index
  std::map<std::string, std::string> names;  // lower-case -> name as given
};

}  // namespace

bool valid_name(const std::string& name, std::string* reason) {
  const char* problem = zarn::sys::file_name_problem(name, true);
  return problem ? fail(reason, problem) : true;
}

bool build_node_table(const std::vector<TreeFile>& files, bool leading_empty_name,
                      const std::function<uint32_t(size_t)>& data_offset, NodeTable* out,
                      std::string* error) {
  Folder root;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    Folder* folder = &root;
    size_t start = 0;
    while (true) {
      size_t slash = path.find('/', start);
      std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      std::string reason;
      if (!valid_name(name, &reason)) return fail(error, "path \"" + path + "\": " + reason);
      std::string key = zarn::sys::fold_ascii_case(name);
      if (slash == std::string::npos) {
        if (folder->files.count(key) || folder->folders.count(key))
          return fail(error, "two files with the path \"" + path + "\" (letter case ignored)");
        folder->files[key] = i;
        folder->names[key] = name;
        break;
      }
      if (folder->files.count(key)) return fail(error, "path \"" + path + "\" uses a file as a folder");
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
      uint32_t index = uint32_t(nodes.size());
      nodes.push_back({true, f.names.at(k), self, 0, 0});
      walk(f.folders.at(k), index);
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
      if (name_offset > 0xFFFFFF) return fail(error, "file names too long for the node table");
    }
    be::append32(b, (n.folder ? 1u << 24 : 0u) | name_offset);
    if (n.folder) {
      be::append32(b, n.parent);
      be::append32(b, n.end);
    } else {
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
  out->clear();
  if (table.size() < 12) return fail(error, "node table too small");
  const uint32_t count = be::load32(table.data() + 8);
  if (count == 0 || uint64_t(count) * 12 > table.size())
    return fail(error, std::to_string(count) + " entries do not fit in the table");
  const uint8_t* names = table.data() + uint64_t(count) * 12;
  const uint64_t names_size = table.size() - uint64_t(count) * 12;
  std::vector<std::pair<uint32_t, std::string>> stack{{count, ""}};
  for (uint32_t i = 1; i < count; ++i) {
    while (stack.size() > 1 && stack.back().first <= i) stack.pop_back();
    const uint8_t* node = table.data() + uint64_t(i) * 12;
    const uint32_t name_offset = be::load32(node) & 0xFFFFFF;
    if (name_offset >= names_size) return fail(error, "name offset outside the name table");
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(names + name_offset, 0, names_size - name_offset));
    if (!end) return fail(error, "unterminated name");
    std::string name(reinterpret_cast<const char*>(names + name_offset), end - (names + name_offset));
    std::string reason;
    if (!valid_name(name, &reason)) return fail(error, "entry " + std::to_string(i) + " refused (" + reason + ")");
    std::string path = stack.back().second.empty() ? name : stack.back().second + "/" + name;
    const uint32_t a = be::load32(node + 4), s = be::load32(node + 8);
    if (node[0] == 0) {
      if (container_size < a || container_size - a < s) return fail(error, "file " + path + " outside its container");
      out->push_back({path, base + a, s});
    } else {
      if (s <= i || s > stack.back().first)
        return fail(error, "directory entry " + std::to_string(i) + " with an invalid end " + std::to_string(s));
      stack.push_back({s, path});
    }
  }
  return true;
}

}  // namespace zarn::disc
