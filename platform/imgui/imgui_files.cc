#include "platform/imgui/imgui_files.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/base/fs.h"

namespace corvane::imgui {

File file_open(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  return sdl::io_from_file(name, mode);
}

bool file_close(File file) { return !file || sdl::io_close(file); }

int64_t file_get_size(File file) {
  if (!file) return -1;
  const int64_t size = sdl::io_size(file);
  return size < 0 ? -1 : size;
}

namespace {

// Moves size x count bytes in as many calls as the stream needs; on a short stream, the whole
// elements done.
template <typename Step>
uint64_t transfer(uint64_t size, uint64_t count, Step step) {
  if (size == 0 || count == 0 || count > UINT64_MAX / size) return 0;
  const uint64_t total = size * count;
  uint64_t done = 0;
  while (done < total) {
    const size_t moved = step(done, static_cast<size_t>(std::min<uint64_t>(total - done, SIZE_MAX)));
    if (moved == 0) return done / size;
    done += moved;
  }
  return count;
}

}  // namespace

uint64_t file_read(void* data, uint64_t size, uint64_t count, File file) {
  if (!data || !file) return 0;
  auto* bytes = static_cast<uint8_t*>(data);
  return transfer(size, count, [&](uint64_t at, size_t n) { return sdl::io_read(file, bytes + at, n); });
}

uint64_t file_write(const void* data, uint64_t size, uint64_t count, File file) {
  if (!data || !file) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return transfer(size, count, [&](uint64_t at, size_t n) { return sdl::io_write(file, bytes + at, n); });
}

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
