// Registration of a folder of replacement images named as the texture dumps are:
// "tex1_{W}x{H}_{texture hash}_{format}.dds" and, for paletted textures,
// "tex1_{W}x{H}_{texture hash}_{palette hash}_{format}.dds" (".png" too, in any case), hashes as
// 16 hexadecimal digits or "$" for any texture or palette. Nothing in the program calls it:
// tests fill the registry with it, and a registration interface of the future would.
//
// The folder is read only below itself: entries that are links or neither files nor folders
// are skipped, links to folders are not followed, so every source path is a file inside it
// (the loader checks again that the file is still a plain file). Any thread; not reentrant with
// itself for the same ids.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/texture/replacement.h"

namespace corvane::texture {

std::optional<ReplacementKey> parse_replacement_name(std::string_view file_name);
// Registers each matching file as an image-file source (ids first_id, first_id + 1, ... in
// path order; priority 0, order = the id) and turns replacement on. Returns the count.
size_t register_replacement_folder(const std::filesystem::path& folder, uint64_t first_id);

}  // namespace corvane::texture
