/*
 * Copies a path out of the environment byte for byte, and words the reason when a path, or a name
 * within it, is longer than a limit.
 */
#include "runtime/log/setting_path.h"

#include <algorithm>

#include "runtime/log/setting_number.h"

namespace zarn {

std::optional<std::string> env_bytes(const char* name) {
  const char* value = env_value(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string path_length_problem(std::string_view path, size_t room, size_t longest, const char* taker) {
  size_t longest_name = 0;
  // Runs up to and including start == size, so the name after the last slash counts too; find then
  // gives npos, which min cuts to the size. "/ab" yields names of 0 and 2 bytes.
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    longest_name = std::max(longest_name, end - start);
    start = end + 1;
  }
  // The name limit is the file system's, whoever takes the whole path.
  if (longest_name > kLongestName) {
    return "is too long: it holds a name of " + std::to_string(longest_name) +
           " bytes, where this system takes names of at most " + std::to_string(kLongestName) + " bytes";
  }
  // A total equal to the limit passes: 4078 + 17 = 4095.
  if (path.size() + room <= longest) return {};
  const std::string more =
      room ? ", and the names the program forms from it need " + std::to_string(room) + " more" : std::string();
  return "is too long: " + std::to_string(path.size()) + " bytes" + more + ", where " + taker +
         " takes paths of at most " + std::to_string(longest) + " bytes";
}

}  // namespace zarn
