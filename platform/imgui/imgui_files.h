// imgui.ini on the platform's file helpers. Debian's Dear ImGui (1.86) is built with its own
// stdio file functions (ImFileOpen and the rest take a FILE*), so the program cannot supply its
// own in their place: the layer leaves the library's settings file name unset and loads and
// saves the text itself through these. Any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::imgui {

// The largest imgui.ini read: far more than any window layout takes.
inline constexpr uint64_t kMaxSettingsBytes = 1 << 20;

// A whole regular file of at most kMaxSettingsBytes; nullopt when it is absent or cannot be
// read, `problem` then empty for an absent file, else why it is not read in the words of the
// portable layer's file_problem ("not readable (Permission denied)", "larger than N bytes").
std::optional<std::string> read_text_file(const std::string& path, std::string* problem);
// Replaced through a temporary name, only over a regular file or nothing; false on any failure.
bool write_text_file(const std::string& path, std::string_view text);

}  // namespace corvane::imgui
