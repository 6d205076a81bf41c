/*
 * Reads lists of accepted dumps into AcceptedImage entries and judges an image's digest and game
 * ID against them. read_lines supplies the lines; parse_game_toml and parse_hashes append to a
 * vector the caller owns, so several lists can be collected in one. judge_image then goes by the
 * last entry whose SHA-1 matches. Both parsers fold the digest to lower case and refuse anything
 * but 40 hex digits, because judge_image compares the text exactly.
 */
#include "extractor/accepted.h"

#include <cstdio>
#include <optional>

#include "extractor/node_table.h"
#include "extractor/options.h"
#include "extractor/report.h"
#include "portable/files.h"

namespace ostrum {
namespace {

bool is_sha1_text(const std::string& text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

size_t find_blank(std::string_view text) { return text.find_first_of(" \t"); }

// Runs at every table header and once more after the last line, since nothing else marks the end
// of a table. A table without a digest is dropped without a message, and the reset keeps its
// values out of the next table.
void flush_versions_table(bool versions, AcceptedImage* current, std::vector<AcceptedImage>* accepted) {
  if (versions && !current->sha1.empty()) accepted->push_back(*current);
  *current = AcceptedImage{};
}

}  // namespace

std::vector<std::string> read_lines(const std::string& path, const char* option) {
  // Read as every input file is: a FIFO never holds the run, a device (/dev/zero, /dev/full)
  // is never read, and a file past the bound is refused instead of filling the memory.
  std::string problem;
  const std::optional<std::vector<uint8_t>> bytes = zarn::sys::read_input_file(utf8_to_path(path), kMaxListBytes, &problem);
  if (!bytes) fail(Exit::usage, "cannot read " + path + " (" + option + "): " + problem);
  const std::string content(bytes->begin(), bytes->end());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    // A last line without a line feed ends at the end of the content, and a closing line feed adds
    // no empty line: "a\nb" and "a\nb\n" both give two lines.
    size_t end = content.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = last ? end : end + 1;
  }
  return lines;
}

std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

void parse_game_toml(const std::string& path, const std::vector<std::string>& lines,
                     std::vector<AcceptedImage>* accepted) {
  // Entries from an earlier list stay untouched: the test for an empty result and the digest check
  // both start at this index.
  const size_t first_entry = accepted->size();
  bool versions = false;
  AcceptedImage current;
  for (const std::string& line : lines) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      flush_versions_table(versions, &current, accepted);
      // The comparison is exact, so any other header, even this one with a comment behind it,
      // closes the table and its keys are skipped.
      versions = t == "[[versions]]";
      continue;
    }
    const size_t eq = t.find('=');
    if (!versions || eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(t).substr(0, eq));
    std::string value = trim(std::string_view(t).substr(eq + 1));
    // For "GTTE01" # comment the closing quote is at 7, so substr(1, 6) gives GTTE01 and the
    // comment goes. An unquoted value keeps all its text, including a # part.
    if (value.size() >= 2 && value[0] == '"') {
      const size_t close = value.find('"', 1);
      if (close != std::string::npos) value = value.substr(1, close - 1);
    }
    if (key == "iso_sha1") {
      current.sha1 = fold_ascii_case(value);
    } else if (key == "game_id") {
      current.game_id = value;
    } else if (key == "region") {
      current.label = value;
    }
  }
  flush_versions_table(versions, &current, accepted);

  if (accepted->size() == first_entry) fail(Exit::usage, path + ": no [[versions]] table with an iso_sha1 key");
  for (size_t i = first_entry; i < accepted->size(); ++i) {
    const std::string& sha1 = (*accepted)[i].sha1;
    if (!is_sha1_text(sha1)) fail(Exit::usage, path + ": invalid iso_sha1 \"" + sha1 + "\"");
  }
}

void parse_hashes(const std::string& path, const std::vector<std::string>& lines,
                  std::vector<AcceptedImage>* accepted) {
  // Counts from 1 because the number goes into the error message; blank and comment lines count
  // too.
  for (size_t number = 1; number <= lines.size(); ++number) {
    std::string_view line = lines[number - 1];
    line = line.substr(0, line.find('#'));
    const std::string t = trim(line);
    if (t.empty()) continue;
    // Without a blank this is npos, and substr(0, npos) below takes the whole text as the digest.
    // The same holds for id_end when no label follows the ID.
    const size_t blank = find_blank(t);
    AcceptedImage entry;
    entry.sha1 = fold_ascii_case(t.substr(0, blank));
    if (!is_sha1_text(entry.sha1))
      fail(Exit::usage, path + ":" + std::to_string(number) + ": expected a 40-digit SHA-1");
    if (blank != std::string::npos) {
      const std::string r = trim(std::string_view(t).substr(blank));
      const size_t id_end = find_blank(r);
      entry.game_id = r.substr(0, id_end);
      if (id_end != std::string::npos) entry.label = trim(std::string_view(r).substr(id_end));
    }
    accepted->push_back(std::move(entry));
  }
}

void judge_image(const std::vector<AcceptedImage>& accepted, const std::string& digest,
                 const std::string& game_id) {
  if (accepted.empty()) {
    print_line("INFO warning no list of accepted images: the image is not checked");
    return;
  }
  const AcceptedImage* match = nullptr;
  for (const AcceptedImage& entry : accepted) {
    // No break here: with duplicate digests the later entry wins, so a list parsed later decides
    // the game ID and the label.
    if (entry.sha1 == digest) match = &entry;
  }
  if (!match) {
    std::string names;
    for (const AcceptedImage& entry : accepted) {
      if (!names.empty()) names += ", ";
      names += entry.game_id.empty() ? entry.sha1 : entry.game_id;
    }
    fail(Exit::unknown_image, "unknown disc image (game ID " + game_id + ", SHA-1 " + digest + "). Accepted: " + names +
                                  ". A modified, trimmed (NKit), patched or damaged dump is refused.");
  }
  // An entry without a game ID accepts any image with its digest; the match line then shows the
  // digest instead.
  if (!match->game_id.empty() && match->game_id != game_id) {
    fail(Exit::unknown_image, "the image's game ID " + game_id + " differs from the expected " + match->game_id);
  }
  std::string line = "INFO match " + (match->game_id.empty() ? digest : match->game_id);
  if (!match->label.empty()) line += " " + match->label;
  print_line(line);
}

}  // namespace ostrum
