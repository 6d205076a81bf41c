#include "platform/imgui/imgui_files.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/base/fs.h"
#include "portable/files.h"

namespace corvane::imgui {

std::optional<std::string> read_text_file(const std::string& path, std::string* problem) {
  problem->clear();
  // Only a regular file is read (a FIFO would wait), and at most kMaxSettingsBytes of it.
  int code = 0;
  const std::optional<std::vector<uint8_t>> bytes =
      zarn::sys::read_input_file(fs::path_from_utf8(path), kMaxSettingsBytes, problem, &code);
  if (!bytes) {
    if (code == ENOENT) problem->clear();  // no layout kept yet: the usual first start
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

bool write_text_file(const std::string& path, std::string_view text) {
  return fs::write_file(fs::path_from_utf8(path), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace corvane::imgui
