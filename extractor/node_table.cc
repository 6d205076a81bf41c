/*
 * Turns a raw node table into file entries with checked UTF-8 names, and maps their paths into the
 * output folder. The walking itself is done by the portable walker, which gets the limits and a
 * name check from here; what it refuses ends the run as inconsistent data.
 */
#include "extractor/node_table.h"

#include "extractor/image_reader.h"
#include "extractor/options.h"
#include "extractor/report.h"
#include "portable/file_names.h"
#include "portable/node_table.h"

namespace ostrum {
namespace {

std::optional<std::string> check_name_with(std::string_view name, std::string* utf8, zarn::sys::ShiftJis& converter) {
  if (const char* problem = zarn::sys::file_name_problem(name, converter, utf8)) return problem;
  // Counted after the conversion: a one-byte Shift-JIS character may take three in UTF-8.
  if (utf8->size() > kMaxNameBytes) return "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_name(std::string_view name, std::string* utf8) {
  zarn::sys::ShiftJis converter;
  return check_name_with(name, utf8, converter);
}

std::vector<FileEntry> walk_node_table(std::span<const uint8_t> table, const std::string& prefix,
                                       uint64_t base, uint64_t container_size, const std::string& label) {
  // One converter serves all names of the walk; the callback holds it by reference, so it must
  // live until the walk is over.
  zarn::sys::ShiftJis converter;
  zarn::portable::NodeWalk walk;
  walk.base = base;
  walk.container_size = container_size;
  walk.root = prefix;
  walk.max_path_bytes = kMaxPathBytes;
  walk.max_total_path_bytes = kMaxPathTotalBytes;
  walk.name = [&converter](std::string_view raw, std::string* utf8) { return check_name_with(raw, utf8, converter); };
  std::vector<zarn::portable::NodeFile> nodes;
  std::string why;
  if (!zarn::portable::walk_node_table(table, walk, &nodes, &why)) fail(Exit::inconsistent_data, label + ": " + why);
  std::vector<FileEntry> files;
  files.reserve(nodes.size());
  for (zarn::portable::NodeFile& node : nodes) files.push_back({std::move(node.path), node.offset, node.size});
  return files;
}

std::filesystem::path destination_path(const std::filesystem::path& root, const std::string& relative) {
  // Normalising first exposes a path that climbs out: with root /out, "a/../../x" becomes /x,
  // which is ../x relative to the root and is refused. An absolute path replaces the root and
  // fails likewise, and "a/.." is refused as the root itself. The root is compared as given, so it
  // should already be in normal form.
  const std::filesystem::path d = (root / utf8_to_path(relative)).lexically_normal();
  const std::filesystem::path r = d.lexically_relative(root);
  if (r.empty() || *r.begin() == ".." || *r.begin() == ".")
    fail(Exit::inconsistent_data, "path outside the output folder refused: " + relative);
  return d;
}

}  // namespace ostrum
