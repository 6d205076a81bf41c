// The accepted dumps: the [[versions]] tables of a game description (a small TOML subset)
// and the lines of a hashes file, and the verdict on an image's digest. List errors fail
// with code 2, a refused image with code 5.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrum {

struct AcceptedImage {
  std::string sha1;  // lower-case
  std::string game_id;
  std::string label;
};

// The longest list file read (a game description or a hashes file): far above any real list.
inline constexpr uint64_t kMaxListBytes = 1 << 20;

// Lines split at line feeds, one trailing carriage return dropped; `path` as typed, and the
// option that named it ("--hashes") for the refusal: a file that is missing, no regular file or
// longer than kMaxListBytes fails with code 2 and what it is.
std::vector<std::string> read_lines(const std::string& path, const char* option);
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
