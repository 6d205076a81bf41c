// The game's identity (which names its per-user folder), the per-user folder itself, UTF-8
// conversions and the few file operations the runtime shares. On this system a path is bytes:
// the file operations hand it to the system as it stands, whatever its encoding, and the text
// conversions are for what truly needs UTF-8 (dialogs, file formats). Identity and folder are
// set on the main thread at start-up and only read afterwards; the conversions and file
// operations are reentrant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Stores the organisation/display name and the folder name; null stores "".
void zarn_set_user_identity(const char* display_name, const char* folder_name);
const std::string& zarn_user_identity_display();
const std::string& zarn_user_identity_folder();

// The per-user folder, computed once: $ZARN_USER_DIR, else the XDG data folder
// ($XDG_DATA_HOME, else ~/.local/share) / display name / folder name. Ends with "/";
// empty when no folder is available (or the XDG one is too long for the system, which the
// warning says).
const std::string& zarn_user_dir();
// Why zarn_user_dir() came out empty, as its warning says it ("cannot create DIR: Not a
// directory"); empty when there is a folder or it was not computed yet (this never computes it).
const std::string& zarn_user_dir_problem();
// $ZARN_USER_DIR's bytes when set and not empty.
bool zarn_user_dir_override(std::string* out);
// Room for the names the program keeps in the user folder, for the check of its length: the
// data folder zarn-data/ may live there with its texture dumps (texture_dumps/ and a dump's
// name, at most 73 bytes), the longest; crash reports (crashes/ and a report's name, 53 bytes),
// the saves' format backups (35), the lock file and the settings files are shorter. A save's
// own name comes from the game, and the system checks it when the save is written.
inline constexpr size_t kDataFolderRoom = 80;
inline constexpr size_t kUserFolderRoom = sizeof("zarn-data/") - 1 + kDataFolderRoom;
// Creates the folder (and parents) and proves that a file can be created in it; leaves
// nothing behind. `code`, when given, is the system's error of the step that failed, the
// folder's creation or the probe (0 when the folder is writable).
bool zarn_dir_writable(const char* folder, int* code = nullptr);

// UTF-8 <-> UTF-16; nullopt for invalid input or null.
std::optional<std::u16string> zarn_utf8_to_wide(const char* text);
std::optional<std::u16string> zarn_utf8_to_wide_path(const char* path);
std::optional<std::string> zarn_wide_to_utf8(const std::u16string& text);
// Appends the UTF-8 form of one code point (at most U+10FFFF, not a surrogate: callers check).
void zarn_append_utf8(std::string& out, uint32_t code_point);

// fopen of a path (its bytes as they stand).
FILE* zarn_fopen_utf8(const char* path, const char* mode);
// A descriptor reading a regular file, or -1 when the path cannot be opened or names something
// else (a folder, a FIFO, a device). Never waits: opening a FIFO would block until a writer
// comes, and opening a device can act on it.
int zarn_open_regular_file(const char* path);
// The whole regular file (at most 2 GiB - 1); nullopt when it cannot be opened, sized or read.
std::optional<std::vector<uint8_t>> zarn_read_file(const char* path);
// The variable as UTF-8 within capacity (always terminated); false when unset, empty, not
// UTF-8, 4096 UTF-16 units or longer, or too long for the buffer. Only for a value that truly
// needs UTF-8: a setting read with it counts as unset without a word when it is not, so
// settings are read as bytes (zarn::env_bytes) and refused by name where they are wrong.
bool zarn_getenv_utf8(const char* name, char* out, size_t capacity);
// A buffer of this many bytes holds every value zarn_getenv_utf8 can return (4095 UTF-16 units
// of at most 3 UTF-8 bytes each, and the terminator).
inline constexpr size_t kLongestSetting = 4095 * 3 + 1;
// An existing file that is not a folder.
bool zarn_file_exists(const char* path);
// The executable's folder (its path cut before the last separator).
bool zarn_boot_exe_dir(char* out, size_t capacity);
