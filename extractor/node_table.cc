#include "extractor/node_table.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "extractor/image_reader.h"
#include "extractor/options.h"
#include "extractor/report.h"
#include "portable/file_names.h"
#include "runtime/ppc/big_endian.h"

namespace ostrum {
namespace {

struct Directory {
  uint32_t end;
  std::string path;
};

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
  if (table.size() < 12) fail(Exit::inconsistent_data, label + ": table too small");
  const uint32_t count = zarn::be::load32(table.data() + 8);
  if (count == 0 || uint64_t{count} * 12 > table.size()) {
    fail(Exit::inconsistent_data, label + ": " + std::to_string(count) + " entries do not fit in the table");
  }
  const std::span<const uint8_t> names = table.subspan(uint64_t{count} * 12);
  const uint64_t names_size = names.size();

  Cp932Converter converter;
  std::vector<Directory> stack{{count, prefix}};
  std::vector<FileEntry> files;
  uint64_t path_bytes = 0;
  std::string name_utf8;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t* node = table.data() + uint64_t{i} * 12;
    while (stack.size() > 1 && stack.back().end <= i) stack.pop_back();

    const uint32_t name_offset = zarn::be::load32(node) & 0xFFFFFF;
    if (name_offset >= names_size) {
      fail(Exit::inconsistent_data, label + ": name offset " + hex_offset(name_offset) + " outside the name table");
    }
    const auto* start = names.data() + name_offset;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, names_size - name_offset));
    if (!zero) fail(Exit::inconsistent_data, label + ": unterminated name at " + hex_offset(name_offset));
    const std::string_view raw(reinterpret_cast<const char*>(start), static_cast<size_t>(zero - start));
    if (auto reason = check_name_with(raw, &name_utf8, &converter)) {
      fail(Exit::inconsistent_data, label + ": entry " + std::to_string(i) + " refused (" + *reason + ")");
    }

    const Directory& top = stack.back();
    if (top.path.size() + 1 + name_utf8.size() > kMaxPathBytes) {
      fail(Exit::inconsistent_data, label + ": entry " + std::to_string(i) + " has a path longer than " +
                                        std::to_string(kMaxPathBytes) + " bytes");
    }
    std::string path = top.path + "/" + name_utf8;
    path_bytes += path.size();
    if (path_bytes > kMaxPathTotalBytes) {
      fail(Exit::inconsistent_data,
           label + ": the paths of the table exceed " + std::to_string(kMaxPathTotalBytes) + " bytes");
    }

    const uint32_t field4 = zarn::be::load32(node + 4);
    const uint32_t field8 = zarn::be::load32(node + 8);
    if (node[0] == 0) {
      if (container_size < field4 || container_size - field4 < field8) {
        fail(Exit::inconsistent_data, label + ": file " + path + " (" + hex_offset(field4) + ", " +
                                          std::to_string(field8) + " bytes) outside its container");
      }
      files.push_back({std::move(path), base + field4, field8});
    } else {
      if (field8 <= i || field8 > top.end) {
        fail(Exit::inconsistent_data,
             label + ": directory entry " + std::to_string(i) + " with an invalid end " + std::to_string(field8));
      }
      stack.push_back({field8, std::move(path)});
    }
  }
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
