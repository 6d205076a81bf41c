// The checks that run before any guest code: where the disc files are, whether main.dol is
// the executable that was translated, whether the disc header and the disc image belong to
// the build's game. A failure a player can meet ends in zarn_boot_fatal, which never returns.
// Main thread, start-up only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Title text of start-up errors ("%s cannot start"); "The game" until the runtime main sets it.
extern std::string zarn_boot_display_name;

// The advice that ends the dialogs about missing, damaged or foreign game files. There is no
// installer: the game files are what ostrum extracted from the player's disc image, so
// extracting it again is what reinstalling means here.
inline constexpr const char* kExtractAgainAdvice =
    "Extract the disc image again with ostrum, as README.md shows under \"Your own disc\".";

// The routine that shows a start-up error and ends the process; the host installs its own.
using BootFatalFn = void (*)(const char* title, const char* text);
void zarn_boot_set_fatal_handler(BootFatalFn fn);
[[noreturn]] void zarn_boot_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The title of those errors: "%s cannot start" with zarn_boot_display_name.
std::string zarn_boot_fatal_title();

// "%s/disc" next to the executable when it holds sys/main.dol, else the default root.
// Returns the label of the choice ("next to the executable" / "build default").
const char* zarn_boot_find_disc_root(const char* default_root, char* out, size_t capacity);

uint64_t zarn_boot_fnv1a64(const uint8_t* bytes, size_t length);
bool zarn_boot_valid_game_id(const char* text);
// id_out (7 bytes) receives the game ID or "" when it is not a valid one.
void zarn_boot_parse_disc_header(const uint8_t* header, size_t length, char* id_out, bool* magic_out);
// The absolute form of a path for messages (the path itself when that cannot be had).
std::string zarn_boot_full_path(const char* path);
bool zarn_path_is_absolute(const char* path);

// The DOL to run: --dol when given, else sys/main.dol under the disc root.
std::string zarn_boot_dol_path(const char* disc_root, const char* dol_option);
// Proves that the DOL is the translated one (a digest of 0 switches the check off).
void zarn_boot_check_dol_identity(const char* disc_root, const char* dol_path, const uint8_t* bytes,
                                  size_t length, uint64_t expected_digest, const char* game_id);
// Refuses a disc header without six printable game-ID bytes, or with another game's ID.
void zarn_boot_read_disc_header(const char* disc_root, const char* game_id);
// Refuses an image that is missing, not a regular file, too small or of another game, and a
// file table (sys/fst.bin) out of bounds for the image.
void zarn_boot_check_disc_image(const char* disc_root, const char* game_id);
