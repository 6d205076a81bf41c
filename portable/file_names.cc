#include "portable/file_names.h"

#include <cstring>

namespace zarn::sys {

const char* file_name_problem(std::string_view name, bool ascii_only) {
  if (name.empty()) return "empty name";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "control character in a name";
    if (c != 0 && std::strchr("\"*/:<>?\\|", c)) return "forbidden character in a name";
    if (ascii_only && c >= 0x80) return "name that is not ASCII";
  }
  if (name == "." || name == "..") return "relative name";
  if (name.back() == '.' || name.back() == ' ') return "name ending with a dot or a space";
  if (is_reserved_device_name(name)) return "reserved device name";
  return nullptr;
}

bool is_reserved_device_name(std::string_view name) {
  const std::string stem = fold_ascii_case(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
    return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

std::string fold_ascii_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

}  // namespace zarn::sys
