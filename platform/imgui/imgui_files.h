// imgui.ini on the platform's file helpers. Debian's Dear ImGui (1.86) is built with its own
// stdio file functions (ImFileOpen and the rest take a FILE*), so the program cannot supply its
// own in their place: the layer leaves the library's settings file name unset and loads and
// saves the text itself through these. Any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane::imgui {

// A whole regular file of at most 1 MiB (platform/base/fs.h); nullopt when it cannot be opened
// or read, or is no regular file.
std::optional<std::string> read_text_file(const std::string& path);
// Replaced through a temporary name, only over a regular file or nothing; false on any failure.
bool write_text_file(const std::string& path, std::string_view text);

}  // namespace corvane::imgui
