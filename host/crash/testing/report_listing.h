// The report files that tests find in a crash folder: the reports of one kind ("crash-" or
// "hang-") in the order of their names (date and time first), and the base name a report's
// companion files share. Test-only helpers.
#pragma once
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::testing {

// The "<prefix><date>...txt" reports in `folder`, oldest first ("crash-signatures.txt" is none:
// a report's name carries its date right after the prefix). Empty when the folder is missing.
inline std::vector<std::filesystem::path> report_files(const std::string& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() &&
        std::isdigit(static_cast<unsigned char>(name[prefix.size()])) && e.path().extension() == ".txt")
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The report's path without ".txt": its ".dmp" and "-guest-ram.bin" follow this base.
inline std::string report_base(const std::filesystem::path& txt) {
  const std::string s = txt.string();
  return s.substr(0, s.size() - 4);
}

}  // namespace zarn::testing
