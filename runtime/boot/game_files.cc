#include "runtime/boot/game_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "portable/disc_header.h"
#include "portable/files.h"
#include "portable/fnv1a.h"
#include "portable/printable_text.h"
#include "portable/read_at.h"
#include "runtime/boot/disc_image.h"
#include "runtime/boot/disc_root_files.h"
#include "runtime/boot/file_table.h"
#include "runtime/log/fatal_line.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

using zarn::portable::disc_layout::kDiscHeaderSize;
using zarn::portable::disc_layout::kDiscIdSize;
using zarn::portable::disc_layout::kGameIdSize;
using zarn::portable::disc_layout::read_disc_header_fields;

std::string zarn_boot_display_name = "The game";

namespace {

// Without a host's routine the start ends with its line alone.
[[noreturn]] void default_fatal(const char* title, const char* text) {
  zarn::print_fatal_error_line(title, text);
  std::fflush(stderr);
  std::exit(1);
}

BootFatalFn g_fatal = default_fatal;

std::string join(const char* root, const char* name) { return std::string(root ? root : "") + "/" + name; }


// The image's own header: a disc of another game ends the start; one that does not look like
// a console disc only warns.
void check_image_identity(const char* path, const uint8_t* header, const std::string& full, const char* suffix,
                          const char* game_id) {
  char disc_id[7];
  bool magic = false;
  zarn_boot_parse_disc_header(header, kDiscHeaderSize, disc_id, &magic);
  if (!magic || !disc_id[0]) {
    const char* why = !magic ? "no GameCube disc magic" : "no valid disc ID";
    std::fprintf(stderr, "zarn: warning: %s does not look like a GameCube disc image (%s): the game may not run\n", path,
                 why);
    zarn_log(LogKind::platform, "WARNING: disc image %s: %s, disc ID not checked", path, why);
    return;
  }
  if (!zarn_boot_valid_game_id(game_id)) {
    zarn_log(LogKind::platform, "disc image %s: %s (the executable's ID is unknown: not checked)", path, disc_id);
    return;
  }
  if (std::strcmp(disc_id, game_id) == 0) {
    zarn_log(LogKind::platform, "disc image %s: %s, matches the executable", path, disc_id);
    return;
  }
  std::fprintf(stderr, "zarn: disc image %s is %s, this executable is for %s\n", path, disc_id, game_id);
  zarn_boot_fatal(
      "This executable is for %s but the disc image is %s.\n\nDisc image:\n%s%s\n\nExtract the disc image of %s "
      "with ostrum, or build tamblin for this disc image, as README.md shows under \"Your own disc\".",
      game_id, disc_id, full.c_str(), suffix, game_id);
}

// The file table the game will walk, against the image it will read: a table that points
// outside the image or whose folders loop would hang the game instead of failing.
void check_file_table(const char* disc_root, const char* image_path, uint64_t image_size) {
  const std::string path = join(disc_root, "sys/fst.bin");
  // A table that is not placed in RAM (missing, empty, or beyond the disc header's size) is
  // never walked; the loader says so.
  const auto table = zarn::boot::read_placed_file_table(disc_root);
  if (!table) return;
  std::vector<zarn::boot::FstFile> files;
  std::string why;
  if (zarn::boot::read_file_table(*table, image_size, &files, &why)) return;
  std::fprintf(stderr, "zarn: the file table %s does not fit the disc image %s (%llu bytes): %s\n",
               zarn::printable_text(path).c_str(), zarn::printable_text(image_path).c_str(), (unsigned long long)image_size,
               why.c_str());
  zarn_boot_fatal(
      "The game files are damaged: the disc's file table does not match the disc image.\n\nFile table:\n%s\nDisc "
      "image:\n%s\n\n%s",
      zarn_boot_full_path(path.c_str()).c_str(), zarn_boot_full_path(image_path).c_str(), kExtractAgainAdvice);
}

}  // namespace

void zarn_boot_set_fatal_handler(BootFatalFn fn) { g_fatal = fn ? fn : default_fatal; }

std::string zarn_boot_fatal_title() { return zarn_boot_display_name + " cannot start"; }

void zarn_boot_fatal(const char* format, ...) {
  static char text[6144];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_fatal(zarn_boot_fatal_title().c_str(), text);
  // The handler must not return; end the process in case it does.
  std::exit(1);
}

const char* zarn_boot_find_disc_root(const char* default_root, char* out, size_t capacity) {
  char exe[PATH_MAX];
  if (zarn_boot_exe_dir(exe, sizeof exe)) {
    std::string dol = std::string(exe) + "/disc/sys/main.dol";
    std::string root = std::string(exe) + "/disc";
    if (zarn_file_exists(dol.c_str()) && root.size() < capacity) {
      std::memcpy(out, root.c_str(), root.size() + 1);
      return "next to the executable";
    }
  }
  std::snprintf(out, capacity, "%s", default_root ? default_root : "");
  return "build default";
}

uint64_t zarn_boot_fnv1a64(const uint8_t* bytes, size_t length) { return zarn::portable::fnv1a64(bytes, length); }

bool zarn_boot_valid_game_id(const char* text) {
  if (!text) return false;
  for (int i = 0; i < 6; ++i) {
    char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return text[6] == 0;
}

void zarn_boot_parse_disc_header(const uint8_t* header, size_t length, char* id_out, bool* magic_out) {
  id_out[0] = 0;
  if (magic_out) *magic_out = false;
  if (!header || length < kGameIdSize) return;
  std::memcpy(id_out, header, kGameIdSize);
  id_out[kGameIdSize] = 0;
  if (!zarn_boot_valid_game_id(id_out)) id_out[0] = 0;
  if (magic_out) *magic_out = read_disc_header_fields(std::span(header, length)).has_magic();
}

std::string zarn_boot_full_path(const char* path) {
  if (!path) return "";
  char resolved[PATH_MAX];
  if (realpath(path, resolved)) return zarn::printable_text(resolved);
  // A missing file has no real path: make it absolute against the working folder.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) return zarn::printable_text(std::string(cwd) + "/" + path);
  }
  return zarn::printable_text(path);
}

bool zarn_path_is_absolute(const char* path) {
  if (!path || !path[0]) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  char c = path[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

std::string zarn_boot_dol_path(const char* disc_root, const char* dol_option) {
  if (dol_option && *dol_option) return dol_option;
  return join(disc_root, "sys/main.dol");
}

void zarn_boot_check_dol_identity(const char* disc_root, const char* dol_path, const uint8_t* bytes,
                                  size_t length, uint64_t expected_digest, const char* game_id) {
  if (expected_digest == 0) return;
  uint64_t actual = zarn_boot_fnv1a64(bytes, length);
  if (actual == expected_digest) return;
  std::fprintf(stderr, "zarn: this DOL (%016llX) is not the one that was recompiled (%016llX)\n",
               (unsigned long long)actual, (unsigned long long)expected_digest);
  char disc_id[7] = "";
  std::string header_path = join(disc_root, "sys/boot.bin");
  const auto header = zarn::boot::read_file_prefix(header_path, kDiscHeaderSize);
  if (header && header->bytes.size() >= kDiscIdSize) {
    zarn_boot_parse_disc_header(header->bytes.data(), header->bytes.size(), disc_id, nullptr);
  }
  std::string full = zarn_boot_full_path(dol_path);
  if (disc_id[0] == 0 || !zarn_boot_valid_game_id(game_id) || std::strcmp(disc_id, game_id) == 0) {
    zarn_boot_fatal("The game files do not match this executable (built for %s).\n\nGame files:\n%s\n\n%s",
                    game_id, full.c_str(), kExtractAgainAdvice);
  }
  zarn_boot_fatal("This executable is for %s but the game files are %s.\n\nGame files:\n%s\n\n%s", game_id,
                  disc_id, full.c_str(), kExtractAgainAdvice);
}

void zarn_boot_read_disc_header(const char* disc_root, const char* game_id) {
  std::string path = join(disc_root, "sys/boot.bin");
  std::string problem;
  int code = 0;
  const auto header = zarn::boot::read_disc_header(path, &problem, &code);
  if (!problem.empty()) {
    // The header's own name, a link in its place not followed: the dialog names the file the
    // player must mend, never what a link leads to (/dev/zero).
    const std::string full = zarn_boot_full_path(disc_root) + "/sys/boot.bin";
    if (!header && zarn::sys::is_absent(code)) {
      zarn_boot_fatal("The game files are incomplete: the disc header was not found.\n\nThe game looked for:\n%s\n\n%s",
                      full.c_str(), kExtractAgainAdvice);
    }
    // There, but no header the game can use: what it is, never that it is missing.
    zarn_boot_fatal("The game's disc header %s:\n%s\n%s.\n\n%s", header ? "is incomplete" : "cannot be read",
                    full.c_str(), problem.c_str(), kExtractAgainAdvice);
  }
  // The game names its saves after these six bytes: without a real ID it would save under a
  // garbage name beside the player's saves.
  const std::string raw(reinterpret_cast<const char*>(header->bytes.data()), 6);
  bool printable = true;
  for (unsigned char c : raw) printable &= c >= 0x20 && c <= 0x7E;
  if (!printable) {
    std::fprintf(stderr, "zarn: the disc header %s holds no valid game ID (\"%s\")\n",
                 zarn::printable_text(path).c_str(), zarn::portable::printable_bytes(raw).c_str());
    zarn_boot_fatal("The game files are damaged: their disc header holds no valid game ID.\n\nGame files:\n%s\n\n%s",
                    zarn_boot_full_path(disc_root).c_str(), kExtractAgainAdvice);
  }
  if (zarn_boot_valid_game_id(game_id) && raw != game_id) {
    zarn_boot_fatal("This executable is for %s but the game files are %s.\n\nGame files:\n%s\n\n%s", game_id,
                    raw.c_str(), zarn_boot_full_path(disc_root).c_str(), kExtractAgainAdvice);
  }
}

void zarn_boot_check_disc_image(const char* disc_root, const char* game_id) {
  char path[4096];
  int source = zarn::dvd::kImageNoManifest;
  std::string problem;
  if (!zarn::dvd::locate_disc_image(disc_root, path, sizeof path, &source, &problem)) {
    if (source == zarn::dvd::kImageFromVariable || source == zarn::dvd::kImageFromManifest) {
      // Found, but longer than the drive opens: said as that, never as a missing image.
      const char* from = source == zarn::dvd::kImageFromVariable ? "ZARN_DISC_IMAGE" : "named by the manifest";
      std::fprintf(stderr, "zarn: disc image (%s): %s\n", from, problem.c_str());
      zarn_boot_fatal(
          "The disc image cannot be opened: its path is too long.\n\n%s\n\nMove the disc image to a folder with a "
          "shorter path. %s",
          problem.c_str(), kExtractAgainAdvice);
    }
    std::string full = zarn_boot_full_path(path);
    if (source == zarn::dvd::kImageBadManifest) {
      zarn::dvd::print_disc_image_not_found("the manifest " + full + " " + problem);
      zarn_boot_fatal("The file that names the disc image (manifest.json) %s:\n%s\n\n%s", problem.c_str(), full.c_str(),
                      kExtractAgainAdvice);
    }
    zarn::dvd::print_disc_image_not_found("no manifest " + full);
    zarn_boot_fatal(
        "The disc image was not found: there is no manifest.json next to the game files.\n\nThe game looked "
        "for:\n%s\n\n%s",
        full.c_str(), kExtractAgainAdvice);
  }
  const char* suffix = source == zarn::dvd::kImageFromVariable ? "\n(set by the ZARN_DISC_IMAGE variable)" : "";
  std::string full = zarn_boot_full_path(path);
  const std::string shown = zarn::printable_text(path);
  // Read as every input file is: a FIFO never makes the start wait for a writer, and what is
  // there but cannot be read is said as what it is, with the system's reason, never as missing.
  int code = 0;
  const int fd = zarn::sys::open_for_reading(path, nullptr, &code);
  if (fd < 0 && code != ENOENT && code != ENOTDIR) {
    const std::string problem = zarn::sys::file_problem(path, code, zarn::sys::FileUse::read);
    std::fprintf(stderr, "zarn: disc image %s%s: %s\n", shown.c_str(),
                 source == zarn::dvd::kImageFromVariable ? " (ZARN_DISC_IMAGE)" : "", problem.c_str());
    zarn_boot_fatal(
        "The disc image cannot be opened:\n%s%s\n%s.\n\nChoose the disc image file itself and check that you "
        "are allowed to read it. %s",
        full.c_str(), suffix, problem.c_str(), kExtractAgainAdvice);
  }
  if (fd < 0) {
    zarn::dvd::print_disc_image_not_found("\"" + shown + "\"");
    zarn_boot_fatal("The disc image was not found.\n\nThe game looked for:\n%s%s\n\n%s", full.c_str(), suffix,
                    kExtractAgainAdvice);
  }
  uint8_t header[kDiscHeaderSize];
  int read_error = 0;
  const size_t got = zarn::sys::read_at(fd, 0, header, sizeof header, &read_error);
  struct stat st {};
  const uint64_t image_size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : got;
  ::close(fd);
  if (read_error != 0) {
    // A read that failed is no short image: the system's reason, as for an image not opened.
    const std::string problem = zarn::sys::file_problem(path, read_error, zarn::sys::FileUse::read);
    std::fprintf(stderr, "zarn: disc image %s%s: %s\n", shown.c_str(),
                 source == zarn::dvd::kImageFromVariable ? " (ZARN_DISC_IMAGE)" : "", problem.c_str());
    zarn_boot_fatal(
        "The disc image cannot be read:\n%s%s\n%s.\n\nCheck the disc or drive that holds it. %s", full.c_str(),
        suffix, problem.c_str(), kExtractAgainAdvice);
  }
  if (got < sizeof header) {
    std::fprintf(stderr, "zarn: disc image too small (\"%s\", %zu bytes)\n", shown.c_str(), got);
    zarn_boot_fatal("The disc image is damaged or incomplete:\n%s%s\n\n%s", full.c_str(), suffix, kExtractAgainAdvice);
  }
  check_image_identity(shown.c_str(), header, full, suffix, game_id);
  check_file_table(disc_root, path, image_size);
}
