// File operations that keep the user's files whole: a replaced file is either the old one or
// the complete new one, never a mix. Safe from any thread (each call works on its own paths).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::sys {

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over `target` and
// flushes the folder. On failure the old file is unchanged, the temporary file is removed,
// and `error` (when given) says what failed.
bool replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  std::string* error = nullptr);

// Renames `from` over `to` (replacing it) and flushes the folder of `to`.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The running program's own file.
std::filesystem::path executable_path();

}  // namespace zarn::sys
