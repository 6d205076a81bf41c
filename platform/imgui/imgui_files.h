// Dear ImGui's file functions on the SDL adapter's IO streams: open, close, size, and reads and
// writes of `count` elements of `size` bytes that loop until done and report the whole elements
// moved. Debian's ImGui keeps its own stdio versions built in, so the layer loads and saves
// `imgui.ini` through these instead (the library's settings file name stays unset).
// Any thread; a stream is used by one thread at a time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sdl/sdl.h"

namespace corvane::imgui {

using File = sdl::IOStream*;

File file_open(const char* name, const char* mode);  // null when either is null or opening fails
bool file_close(File file);                           // true for a null file
int64_t file_get_size(File file);                     // -1 for a null file or an unknown size
uint64_t file_read(void* data, uint64_t size, uint64_t count, File file);
uint64_t file_write(const void* data, uint64_t size, uint64_t count, File file);

// A whole regular file of at most 1 MiB (platform/base/fs.h); nullopt when it cannot be opened
// or read, or is no regular file.
std::optional<std::string> read_text_file(const std::string& path);
// Replaced through a temporary name, only over a regular file or nothing; false on any failure.
bool write_text_file(const std::string& path, std::string_view text);

}  // namespace corvane::imgui
