/*
 * Reads the argument list in one left-to-right pass into an Options, then checks how many
 * positional arguments were found. That count waits for the end of the pass because --verify-only,
 * which may stand anywhere, changes it from two to one. Values are stored without being looked at,
 * and no file is opened here. A bad line leaves through fail with the usage code, when the Options
 * may already be partly filled.
 */
#include "extractor/options.h"

#include "extractor/report.h"

namespace ostrum {
namespace {

// Moves the caller's loop index onto the value, so the loop's own ++i then steps past it: with
// args {"a", "--hashes", "h"} and *index at 1, it becomes 2 and "h" is returned. Only the end of
// the line is refused; a value that looks like an option, such as "--list", is taken as it is.
std::string option_value(size_t* index, const std::vector<std::string>& args, const std::string& name) {
  if (*index + 1 >= args.size()) fail(Exit::usage, name + " needs a value");
  ++*index;
  return args[*index];
}

}  // namespace

Action parse_command_line(const std::vector<std::string>& args, Options* options) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns at once, so what follows is not checked, while a bad option before it has already
    // failed.
    if (arg == "-h" || arg == "--help") return Action::kHelp;
    if (arg == "--version") return Action::kVersion;
    if (arg == "--u8") {
      // Each --u8 adds an entry, in order and with duplicates kept; for the other options with a
      // value, the last one given wins.
      options->u8_archives.push_back(option_value(&i, args, arg));
    } else if (arg == "--hashes") {
      options->hashes = option_value(&i, args, arg);
    } else if (arg == "--manifest") {
      options->manifest = option_value(&i, args, arg);
    } else if (arg == "--game-toml") {
      options->game_toml = option_value(&i, args, arg);
    } else if (arg == "--list") {
      options->list = true;
    } else if (arg == "--overwrite") {
      options->overwrite = true;
    } else if (arg == "--system-only") {
      options->system_only = true;
    } else if (arg == "--verify-only") {
      // rfind limited to position 0 is a prefix test. It must stay after the known options, or it
      // would refuse them too. "--" alone is refused here, while "-" or "-v" counts as positional.
      options->verify_only = true;
    } else if (arg.rfind("--", 0) == 0) {
      fail(Exit::usage, "unknown option " + arg + " (--help)");
    } else {
      positional.push_back(arg);
    }
  }
  if (options->verify_only) {
    // These count checks also guard the indexing of positional below.
    if (positional.size() != 1) fail(Exit::usage, "expected one image path (--help)");
  } else if (positional.size() != 2) {
    fail(Exit::usage, "expected an image path and an output folder (--help)");
  }
  options->image = utf8_to_path(positional[0]);
  if (!options->verify_only) options->output = utf8_to_path(positional[1]);
  return Action::kRun;
}

std::string version_text() { return std::string("ostrum ") + kVersion; }

// The text carries its own final newline, and its first and last lines are compared literally in
// the tests.
std::string usage_text() {
  const std::string v = kVersion;
  return "ostrum " + v + ": extracts an uncompressed GameCube disc image (.iso / .gcm).\n"
         "\n"
         "Usage: ostrum <image> <output folder> [options]\n"
         "       ostrum <image> --verify-only [--game-toml FILE | --hashes FILE]\n"
         "\n"
         "  --game-toml FILE   accepted images = the [[versions]] tables (game_id, iso_sha1) of a game description\n"
         "  --hashes FILE      accepted images = lines \"<sha1> [game id] [label]\" ('#' starts a comment)\n"
         "                     (without either option, any GameCube image is accepted and a warning is printed)\n"
         "  --u8 PATH          also unpack the U8 archive PATH (relative to the output, e.g. files/x.bin) under\n"
         "                     unpacked/<archive name>/; repeatable\n"
         "  --system-only      extract sys/ only (boot.bin, bi2.bin, apploader.img, main.dol, fst.bin)\n"
         "  --overwrite        replace files already present in the output folder (nothing is ever deleted)\n"
         "  --manifest FILE    write a small JSON manifest (game_id, image, iso_sha1, disc_root)\n"
         "  --verify-only      check the image (format, SHA-1, game ID) and write nothing\n"
         "  --list             print each extracted file (FILE <path> <size>)\n"
         "\n"
         "Exit codes: 0 ok, 2 usage, 3 read error, 4 not a GameCube image, 5 unknown image,\n"
         "            6 inconsistent disc data, 7 write error, 8 manifest path among the extracted files.\n";
}

// On this platform native paths are UTF-8 byte strings already.
std::filesystem::path utf8_to_path(const std::string& text) { return std::filesystem::path(text); }
std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace ostrum
