// The accepted dumps: the [[versions]] tables of a game description (a small TOML subset)
// and the lines of a hashes file, and the verdict on an image's digest. List errors fail
// with code 2, a refused image with code 5.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ostrum {

struct AcceptedImage {
  std::string sha1;  // lower-case
  std::string game_id;
  std::string label;
};

// Lines split at line feeds, one trailing carriage return dropped; `path` as typed.
std::vector<std::string> read_lines(const std::string& path);
// Without leading and trailing spaces and tabs.
std::string trim(std::string_view text);

void parse_game_toml(const std::string& path, const std::vector<std::string>& lines,
                     std::vector<AcceptedImage>* accepted);
void parse_hashes(const std::string& path, const std::vector<std::string>& lines,
                  std::vector<AcceptedImage>* accepted);

// Prints the warning (empty list) or the match line; fails with code 5 when refused.
void judge_image(const std::vector<AcceptedImage>& accepted, const std::string& digest,
                 const std::string& game_id);

}  // namespace ostrum
