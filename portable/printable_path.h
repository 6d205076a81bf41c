// A path from outside the program shown in a line as printable_text shows its bytes; apart from
// printable_text.h, which many files include, so that those do not all take in <filesystem>.
#pragma once
#include <filesystem>
#include <string>

#include "portable/printable_text.h"

namespace zarn {

inline std::string printable_path(const std::filesystem::path& path) { return printable_text(path.string()); }

}  // namespace zarn
