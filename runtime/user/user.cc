/*
 * Holds the game's identity, works out and caches the per-user folder, probes folders for
 * writability, and wraps text conversions, file reads and environment reads. The mutable data sits
 * in one process-wide UserState. The first zarn_user_dir call turns the identity and the
 * environment into a folder, so the identity has to be stored before it. Later calls return the
 * cached string, even an empty one, until the test reset.
 */
#include "runtime/user/user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "portable/files.h"
#include "portable/printable_text.h"
#include "portable/utf16.h"
#include "portable/utf8.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_path.h"
#include "runtime/user/testing/user_state.h"

namespace {

struct UserState {
  std::string display, folder;
  bool dir_done = false;
  std::string dir;
  std::string dir_problem;  // why `dir` is empty
  ProbeOpenFn probe_open = nullptr;
};

// Built on first use. The accessors return references into this object, so a later set or reset
// changes what their holders see.
UserState& state() {
  static UserState s;
  return s;
}

int default_probe_open(const char* path) {
  // O_EXCL makes the open fail on an existing name, so success proves that a new file was created
  // and no existing file is touched.
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace

void zarn_set_user_identity(const char* display_name, const char* folder_name) {
  state().display = display_name ? display_name : "";
  state().folder = folder_name ? folder_name : "";
}

const std::string& zarn_user_identity_display() { return state().display; }
const std::string& zarn_user_identity_folder() { return state().folder; }

bool zarn_user_dir_override(std::string* out) {
  const std::optional<std::string> value = zarn::env_bytes("ZARN_USER_DIR");
  if (!value) return false;
  if (out) *out = *value;
  return true;
}

const std::string& zarn_user_dir() {
  UserState& s = state();
  if (s.dir_done) return s.dir;
  // Set before the work so that a failure is cached too: later calls return the empty string
  // without retrying or logging again.
  s.dir_done = true;
  std::string value;
  if (zarn_user_dir_override(&value)) {
    zarn::sys::create_folders(value);  // a folder that cannot be made is said where it is used
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(value, ec);
    // When absolute() fails, the value is kept as given. Otherwise "a/b" under /tmp becomes
    // "/tmp/a/b", and the next line adds the closing "/".
    s.dir = ec ? value : abs.string();
    if (s.dir.back() != '/' && s.dir.back() != '\\') s.dir += '/';
    zarn_log(LogKind::platform, "user folder: %s (ZARN_USER_DIR)", zarn::printable_text(s.dir).c_str());
    return s.dir;
  }
  // Only the folder name is tested, but both names are replaced, and the identity accessors return
  // these defaults from then on.
  if (s.folder.empty()) {
    s.display = "velder";
    s.folder = "zarn";
    zarn_log(LogKind::platform,
             "WARNING: the game did not give a user folder name (zarn_set_user_identity): '%s/%s' used",
             s.display.c_str(), s.folder.c_str());
  }
  // The XDG data folder, as the platform's preference folder is on Linux.
  const std::optional<std::string> xdg = zarn::env_bytes("XDG_DATA_HOME"), home = zarn::env_bytes("HOME");
  std::string root;
  // A relative value is skipped, not resolved: XDG_DATA_HOME=data falls through to HOME.
  if (xdg && (*xdg)[0] == '/') {
    root = *xdg;
  } else if (home && (*home)[0] == '/') {
    root = *home + "/.local/share";
  }
  // The spelled-out return type matters: without it the lambda would return a copy, and
  // zarn_user_dir a reference to a dead temporary. s.dir is still empty here.
  const auto unavailable = [&](const std::string& problem) -> const std::string& {
    s.dir_problem = problem;
    zarn_log(LogKind::platform, "WARNING: user folder unavailable (%s): default settings", problem.c_str());
    return s.dir;
  };
  if (root.empty()) return unavailable("neither XDG_DATA_HOME nor HOME is an absolute path");
  // An empty display name drops its whole level, so the path gets no doubled slash.
  std::string dir = root + "/" + (s.display.empty() ? "" : s.display + "/") + s.folder + "/";
  const std::string shown = zarn::printable_text(dir);
  // Said as it is: a folder the system cannot take is not one that failed to be created.
  if (const std::string problem = zarn::path_length_problem(dir, kUserFolderRoom); !problem.empty())
    return unavailable("\"" + shown + "\" " + problem);
  if (int code = 0; !zarn::sys::create_folders(dir, &code))
    return unavailable("cannot create " + shown + ": " + std::strerror(code));
  // Stored only once the folder exists, so each failure above leaves s.dir empty.
  s.dir = dir;
  zarn_log(LogKind::platform, "user folder: %s", shown.c_str());
  return s.dir;
}

const std::string& zarn_user_dir_problem() { return state().dir_problem; }

bool zarn_dir_writable(const char* folder, int* code) {
  int ignored = 0;
  // Lets the steps below write through `code` whether or not the caller wants it. Each step stores
  // its error before it can return.
  if (!code) code = &ignored;
  *code = EINVAL;
  if (!folder || !*folder) return false;
  if (!zarn::sys::create_folders(folder, code)) return false;
  char probe[zarn::kLongestPath + 1];
  // The process id keeps two running programs from choosing the same probe name, which O_EXCL
  // would refuse.
  int n = std::snprintf(probe, sizeof probe, "%s/.zarn-write-test-%lu", folder, (unsigned long)getpid());
  *code = ENAMETOOLONG;
  // snprintf returns the length it needed, so a result of sizeof probe or more means that the name
  // was cut.
  if (n < 0 || size_t(n) >= sizeof probe) return false;
  ProbeOpenFn open_fn = state().probe_open ? state().probe_open : default_probe_open;
  // Cleared so that an opener failing without setting errno reports EACCES, not a stale error.
  errno = 0;
  int fd = open_fn(probe);
  *code = fd < 0 ? (errno ? errno : EACCES) : 0;
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe);  // Linux has no delete-on-close: remove the probe at once.
  return true;
}

std::optional<std::u16string> zarn_utf8_to_wide(const char* text) {
  if (!text) return std::nullopt;
  size_t length = std::strlen(text);
  const std::string_view bytes(text, length);
  std::u16string out;
  out.reserve(length);
  // Each round consumes one whole code point, and a length of 0 marks malformed input. U+1F600
  // takes four bytes and gives the two units D83D DE00.
  for (size_t i = 0; i < length;) {
    uint32_t cp = 0;
    const size_t len = zarn::sys::decode_utf8(bytes.substr(i), &cp);
    if (len == 0) return std::nullopt;
    i += len;
    if (cp >= 0x10000) {
      const auto [high, low] = zarn::sys::split_surrogates(cp);
      out += high;
      out += low;
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::optional<std::u16string> zarn_utf8_to_wide_path(const char* path) { return zarn_utf8_to_wide(path); }

// Picks the shortest form. U+20AC takes the three-byte branch: E0|2, 80|02, 80|2C, that is E2 82
// AC.
void zarn_append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
  }
}

std::optional<std::string> zarn_wide_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (zarn::sys::is_high_surrogate(cp)) {
      if (i + 1 >= text.size() || !zarn::sys::is_low_surrogate(text[i + 1])) return std::nullopt;
      // The ++i consumes the low half, so the loop does not meet it again as a lone surrogate.
      cp = zarn::sys::join_surrogates(cp, text[++i]);
    } else if (zarn::sys::is_low_surrogate(cp)) {
      return std::nullopt;
    }
    zarn_append_utf8(out, cp);
  }
  return out;
}

// The system takes a path as bytes: it goes to the system as it stands, whatever its encoding.
FILE* zarn_fopen_utf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(path, mode);
}

int zarn_open_regular_file(const char* path) {
  if (!path) return -1;
  return zarn::sys::open_for_reading(path);
}

std::optional<std::vector<uint8_t>> zarn_read_file(const char* path) {
  if (!path) return std::nullopt;
  return zarn::sys::read_file(path, 0x7FFFFFFE);
}

bool zarn_getenv_utf8(const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  // Emptied before the checks, so every later refusal leaves a terminated "".
  out[0] = 0;
  if (!name) return false;
  const char* value = std::getenv(name);
  if (!value || !*value) return false;
  auto wide = zarn_utf8_to_wide(value);
  // The conversion serves only to validate and count; the original bytes are what is copied.
  if (!wide || wide->size() >= 4096) return false;
  size_t length = std::strlen(value);
  if (length >= capacity) return false;
  std::memcpy(out, value, length + 1);
  return true;
}

bool zarn_file_exists(const char* path) {
  if (!path) return false;
  struct stat st;
  // stat follows symbolic links, so a dangling link does not exist. A FIFO or device does count
  // here, though zarn_open_regular_file refuses it.
  return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool zarn_boot_exe_dir(char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  std::string path = zarn::sys::executable_path().string();
  size_t cut = path.find_last_of("/\\");
  // The terminator goes at `cut`, so `cut` must be below capacity. "/opt/game/run" cuts at 9 and
  // needs 10 bytes for "/opt/game".
  if (path.empty() || cut == std::string::npos || cut >= capacity) return false;
  std::memcpy(out, path.data(), cut);
  out[cut] = 0;
  return true;
}

// Leaves the identity and the probe replacement alone; a test that changed them restores them
// itself.
void zarn_user_reset_for_test() {
  state().dir_done = false;
  state().dir.clear();
  state().dir_problem.clear();
}

void zarn_user_set_probe_open_for_test(ProbeOpenFn fn) { state().probe_open = fn; }
