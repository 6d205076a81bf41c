#include "platform/base/fs.h"

#include <cstdint>
#include <exception>
#include <limits>

namespace corvane::fs {

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string path_text(const std::filesystem::path& path) noexcept {
  try {
    return path_to_utf8(path);
  } catch (const std::exception&) {
    return {};
  }
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

sdl::IOStream* open(const std::filesystem::path& path, const char* mode) {
  try {
    return sdl::io_from_file(path_to_utf8(path).c_str(), mode);
  } catch (const std::exception& e) {
    SDL_SetError("Failed to open file: %s", e.what());
    return nullptr;
  }
}

bool close(sdl::IOStream* stream) { return sdl::io_close(stream); }

bool read_exact(sdl::IOStream* stream, void* dst, size_t size) {
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  if (!dst && size > 0) return SDL_SetError("Parameter '%s' is invalid", "dst"), false;
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < size) {
    size_t n = sdl::io_read(stream, out + done, size - done);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

bool read_at(sdl::IOStream* stream, uint64_t offset, void* dst, size_t size) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return SDL_SetError("Read offset is too large"), false;
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  int64_t at = sdl::io_seek(stream, static_cast<int64_t>(offset), RW_SEEK_SET);
  if (at < 0 || static_cast<uint64_t>(at) != offset) return false;
  if (!dst && size > 0) return SDL_SetError("Parameter '%s' is invalid", "dst"), false;
  return read_exact(stream, dst, size);
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  try {
    sdl::IOStream* stream = sdl::io_from_file(path_to_utf8(path).c_str(), "rb");
    if (!stream) return std::nullopt;
    int64_t size = sdl::io_size(stream);
    if (size < 0) {
      sdl::io_close(stream);
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    bool ok = read_exact(stream, bytes.data(), bytes.size());
    sdl::io_close(stream);
    if (!ok) return std::nullopt;
    return bytes;
  } catch (const std::exception& e) {
    SDL_SetError("Failed to read file: %s", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  try {
    sdl::IOStream* stream = sdl::io_from_file(path_to_utf8(path).c_str(), "rb");
    if (!stream) return std::nullopt;
    std::vector<uint8_t> bytes(max_bytes);
    size_t done = 0;
    while (done < max_bytes) {
      const size_t n = sdl::io_read(stream, bytes.data() + done, max_bytes - done);
      if (n == 0) break;
      done += n;
    }
    sdl::io_close(stream);
    bytes.resize(done);
    return bytes;
  } catch (const std::exception& e) {
    SDL_SetError("Failed to read file: %s", e.what());
    return std::nullopt;
  }
}

bool create_directory(const std::filesystem::path& path) {
  if (path.empty()) return true;
  std::string utf8;
  try {
    utf8 = path_to_utf8(path);
  } catch (const std::exception& e) {
    return SDL_SetError("Failed to encode directory path: %s", e.what()), false;
  }
  return sdl::create_directory(utf8.c_str());
}

bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  try {
    if (!fs::create_directory(path.parent_path())) return false;
    sdl::IOStream* stream = sdl::io_from_file(path_to_utf8(path).c_str(), "wb");
    if (!stream) return false;
    auto fail = [&](std::string kept) {
      sdl::io_close(stream);  // may overwrite SDL's error: the write's own reason wins
      if (!kept.empty()) SDL_SetError("%s", kept.c_str());
      return false;
    };
    if (!bytes.data() && !bytes.empty()) {
      SDL_SetError("Parameter '%s' is invalid", "src");
      return fail(sdl::error());
    }
    size_t done = 0;
    while (done < bytes.size()) {
      size_t n = sdl::io_write(stream, bytes.data() + done, bytes.size() - done);
      if (n == 0) return fail(sdl::error());
      done += n;
    }
    return sdl::io_close(stream);
  } catch (const std::exception& e) {
    return SDL_SetError("Failed to write file: %s", e.what()), false;
  }
}

}  // namespace corvane::fs
