// Exception-free file helpers on the SDL adapter's IO streams. Paths are std::filesystem paths;
// SDL takes UTF-8 names. Every failure is a false or empty result with SDL's error text set
// (corvane::sdl::error()); nothing throws out of these functions. Safe from any thread.
// Reads go through the portable layer's rules: only regular files are opened (a FIFO, device or
// folder is refused without waiting), and a whole-file read is bounded. `write_file` replaces
// the file through a temporary name, and only a regular file or nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sdl/sdl.h"
#include "portable/files.h"

namespace corvane::fs {

// May throw std::system_error for sequences that cannot be converted; the functions below
// catch it.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view utf8);
// The path as UTF-8 for messages; never throws (empty when it cannot be converted).
std::string path_text(const std::filesystem::path& path) noexcept;

sdl::IOStream* open(const std::filesystem::path& path, const char* mode);
bool close(sdl::IOStream* stream);
bool read_exact(sdl::IOStream* stream, void* dst, size_t size);
bool read_at(sdl::IOStream* stream, uint64_t offset, void* dst, size_t size);
// The whole regular file, at most `max_bytes` long (a longer one is refused).
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes = zarn::sys::kDefaultReadLimit);
// At most the first `max_bytes` of a file (fewer when it is shorter): formats whose fields end
// at a known length need no more, however large the file is. Read as zarn::sys::read_file_prefix
// reads: null, with SDL's error saying why, when the file cannot be opened or a read fails (a
// failed read is never taken for the end of the file).
std::optional<std::vector<uint8_t>> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);
bool create_directory(const std::filesystem::path& path);
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace corvane::fs
