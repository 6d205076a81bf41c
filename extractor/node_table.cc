#include "extractor/node_table.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "extractor/image_reader.h"
#include "extractor/options.h"
#include "extractor/report.h"
#include "portable/file_names.h"
#include "runtime/boot/node_table.h"

namespace ostrum {
namespace {

class Cp932Converter {
 public:
  Cp932Converter() : cd_(iconv_open("UTF-8", "CP932")) {}
  ~Cp932Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  bool convert(std::string_view in, std::string* out) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string buffer(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
    buffer.resize(buffer.size() - dst_left);
    *out = std::move(buffer);
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool shift_jis_to_utf8(std::string_view bytes, std::string* utf8) {
  Cp932Converter converter;
  return converter.convert(bytes, utf8);
}

namespace {

std::optional<std::string> check_name_with(std::string_view name, std::string* utf8, Cp932Converter* converter) {
  if (const char* problem = zarn::sys::file_name_problem(name, false)) return problem;
  const bool high = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!high) {
    *utf8 = std::string(name);
  } else if (!converter->convert(name, utf8)) {
    return "name that is not valid Shift-JIS";
  }
  // Counted after the conversion: a one-byte Shift-JIS character may take three in UTF-8.
  if (utf8->size() > kMaxNameBytes) return "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_name(std::string_view name, std::string* utf8) {
  Cp932Converter converter;
  return check_name_with(name, utf8, &converter);
}

std::vector<FileEntry> walk_node_table(std::span<const uint8_t> table, const std::string& prefix,
                                       uint64_t base, uint64_t container_size, const std::string& label) {
  Cp932Converter converter;
  zarn::boot::NodeWalk walk;
  walk.base = base;
  walk.container_size = container_size;
  walk.root = prefix;
  walk.max_path_bytes = kMaxPathBytes;
  walk.max_total_path_bytes = kMaxPathTotalBytes;
  walk.name = [&converter](std::string_view raw, std::string* utf8) { return check_name_with(raw, utf8, &converter); };
  std::vector<zarn::boot::NodeFile> nodes;
  std::string why;
  if (!zarn::boot::walk_node_table(table, walk, &nodes, &why)) fail(Exit::inconsistent_data, label + ": " + why);
  std::vector<FileEntry> files;
  files.reserve(nodes.size());
  for (zarn::boot::NodeFile& node : nodes) files.push_back({std::move(node.path), node.offset, node.size});
  return files;
}

std::filesystem::path destination_path(const std::filesystem::path& root, const std::string& relative) {
  const std::filesystem::path d = (root / utf8_to_path(relative)).lexically_normal();
  const std::filesystem::path r = d.lexically_relative(root);
  if (r.empty() || *r.begin() == ".." || *r.begin() == ".")
    fail(Exit::inconsistent_data, "path outside the output folder refused: " + relative);
  return d;
}

}  // namespace ostrum
