/*
 * Converts paths to UTF-8 for the SDL adapter and turns failures of the layers below into false,
 * null or empty results. Stream calls go to SDL, while whole-file reads, prefix reads and
 * replacements go to zarn::sys, whose error string is then copied into SDL's error text. read_at
 * seeks and hands over to read_exact, and write_file makes the parent folders before it replaces
 * the file.
 */
#include "platform/base/fs.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>

#include "portable/files.h"
#include "portable/printable_path.h"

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
  // A FIFO would block the open and a device or folder has no file in it: refused before SDL
  // opens anything.
  if (mode && mode[0] == 'r' && !std::strchr(mode, '+')) {
    // Only plain read modes get here: "rb" is checked, while "r+b", "wb" and a null mode go
    // straight to SDL.
    if (const char* kind = zarn::sys::file_kind_problem(path)) {
      SDL_SetError("%s is %s, not a file", zarn::printable_path(path).c_str(), kind);
      return nullptr;
    }
  }
  try {
    return sdl::io_from_file(path_to_utf8(path).c_str(), mode);
  } catch (const std::exception& e) {
    SDL_SetError("Failed to open file: %s", e.what());
    return nullptr;
  }
}

bool close(sdl::IOStream* stream) { return sdl::io_close(stream); }

bool read_exact(sdl::IOStream* stream, void* dst, size_t size) {
  // The comma operator sets the text and then yields false, whatever SDL_SetError itself returns.
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  if (!dst && size > 0) return SDL_SetError("Parameter '%s' is invalid", "dst"), false;
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < size) {
    size_t n = sdl::io_read(stream, out + done, size - done);
    // One read may deliver less than was asked, so only zero bytes ends the loop early. The bytes
    // read before that stay in dst although the result is false.
    if (n == 0) return false;
    done += n;
  }
  return true;
}

bool read_at(sdl::IOStream* stream, uint64_t offset, void* dst, size_t size) {
  // The seek takes a signed offset: 2^63 would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return SDL_SetError("Read offset is too large"), false;
  if (!stream) return SDL_SetError("Parameter '%s' is invalid", "stream"), false;
  int64_t at = sdl::io_seek(stream, static_cast<int64_t>(offset), RW_SEEK_SET);
  if (at < 0 || static_cast<uint64_t>(at) != offset) return false;
  if (!dst && size > 0) return SDL_SetError("Parameter '%s' is invalid", "dst"), false;
  return read_exact(stream, dst, size);
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  std::string error;
  auto bytes = zarn::sys::read_file(path, max_bytes, &error);
  // The text is passed as an argument and not as the format, so a percent sign in a path is
  // printed as it stands.
  if (!bytes) SDL_SetError("%s", error.c_str());
  return bytes;
}

std::optional<std::vector<uint8_t>> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
  std::string error;
  // The reader reports the file's size, which is dropped here: a result of exactly max_bytes does
  // not tell whether the file goes on.
  uint64_t file_size = 0;
  auto bytes = zarn::sys::read_file_prefix(path, max_bytes, &file_size, &error);
  if (!bytes) SDL_SetError("%s", error.c_str());
  return bytes;
}

bool create_directory(const std::filesystem::path& path) {
  // A bare file name has an empty parent_path, so write_file comes here with nothing to create.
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
  if (!fs::create_directory(path.parent_path())) return false;
  // An empty span may have null data and writes an empty file. Only null data with a length is
  // refused.
  if (!bytes.data() && !bytes.empty()) return SDL_SetError("Parameter '%s' is invalid", "src"), false;
  std::string error;
  if (zarn::sys::replace_file(path, bytes, &error)) return true;
  return SDL_SetError("%s", error.c_str()), false;
}

}  // namespace corvane::fs
