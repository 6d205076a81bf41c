#include "platform/imgui/imgui_files.h"

#include <cstdint>
#include <vector>

#include "platform/base/fs.h"

namespace corvane::imgui {

std::optional<std::string> read_text_file(const std::string& path) {
  // Through the file helpers: only a regular file is read (a FIFO would wait), and at most this
  // much of it, far more than any window layout takes.
  constexpr uint64_t kMaxSettingsBytes = 1 << 20;
  const std::optional<std::vector<uint8_t>> bytes = fs::read_file(fs::path_from_utf8(path), kMaxSettingsBytes);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool write_text_file(const std::string& path, std::string_view text) {
  return fs::write_file(fs::path_from_utf8(path), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace corvane::imgui
