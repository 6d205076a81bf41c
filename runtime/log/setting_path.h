// Paths given in settings and on the command line. On this system a path is bytes: a value is
// used as it stands, whatever its encoding, and shown escaped (printable_text) wherever it is
// quoted. What the system cannot take is a path longer than kLongestPath bytes or one holding a
// name longer than kLongestName bytes: such a value is refused at once with one line that says
// it is too long and gives the limit, never left to fail later as a missing or unwritable file.
// Reentrant.
#pragma once
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The longest path the system opens (its limit holds the terminator) and the longest name in it.
inline constexpr size_t kLongestPath = PATH_MAX - 1;
inline constexpr size_t kLongestName = NAME_MAX;

// The variable's bytes as the environment holds them; nullopt when it is unset or empty (which
// counts as unset).
std::optional<std::string> env_bytes(const char* name);

// Why `path` is more than `taker` takes, empty when it is not: a name longer than kLongestName
// (the file system's limit, whoever takes the path), or a path longer than `longest` once
// `room` bytes are added for the names the program forms from it (a folder's files, a file's
// ".tmp"). The words read "is too long: 4090 bytes, and the names the program forms from it need
// 17 more, where this system takes paths of at most 4095 bytes".
std::string path_length_problem(std::string_view path, size_t room = 0, size_t longest = kLongestPath,
                                const char* taker = "this system");

}  // namespace zarn
