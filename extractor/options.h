// The command line of ostrum: options, positional arguments, usage and version texts.
// `parse_command_line` fails (code 2) through `ostrum::fail` on a bad line.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ostrum {

// Paths are kept as typed (UTF-8) for messages and as native paths for the file system.
struct Options {
  std::filesystem::path image;
  std::filesystem::path output;  // empty with --verify-only
  std::string game_toml;          // empty: not given
  std::string hashes;
  std::string manifest;
  std::vector<std::string> u8_archives;
  bool overwrite = false;
  bool system_only = false;
  bool list = false;
  bool verify_only = false;
};

enum class Action { kRun, kHelp, kVersion };

// `args` excludes the program path.
Action parse_command_line(const std::vector<std::string>& args, Options* options);

std::string usage_text();
std::string version_text();  // without the newline

std::filesystem::path utf8_to_path(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace ostrum
