// The node table of the disc's file system table and of U8 archives, walked into the files
// to extract. The table comes from the user's image, so every offset, end and name is
// checked, and names must be safe file names and valid Shift-JIS; one bad node fails the
// run (code 6). Plain functions, no state.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "portable/file_names.h"

namespace ostrum {

// Bounds on what one table may produce, so that a crafted image fails with its own message
// instead of exhausting memory.
inline constexpr size_t kMaxPathBytes = 1024;             // one relative path
inline constexpr uint64_t kMaxPathTotalBytes = 64 << 20;  // all paths of one table
// The longest name the host file systems take, in bytes of its UTF-8 form (NAME_MAX; NTFS
// counts 255 UTF-16 units, which a name within this bound never exceeds).
inline constexpr size_t kMaxNameBytes = 255;

struct FileEntry {
  std::string path;  // relative, '/'-separated, UTF-8
  uint64_t offset = 0;  // absolute in the image
  uint64_t size = 0;
};

std::vector<FileEntry> walk_node_table(std::span<const uint8_t> table, const std::string& prefix,
                                       uint64_t base, uint64_t container_size, const std::string& label);

// Why a raw name is refused (nullopt: accepted): the host name rules, then the length of its
// UTF-8 form, which `utf8` receives.
std::optional<std::string> check_name(std::string_view name, std::string* utf8);

// The host file systems' name rules and case folding (portable/file_names.h).
using zarn::sys::fold_ascii_case;
using zarn::sys::is_reserved_device_name;

// `root` joined with `relative`, normalised; fails (code 6) when it leaves `root`.
std::filesystem::path destination_path(const std::filesystem::path& root, const std::string& relative);

}  // namespace ostrum
