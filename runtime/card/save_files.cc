#include "runtime/card/save_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portable/ascii_case.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "portable/sleep.h"
#include "portable/write_all.h"
#include "runtime/log/diag.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/log/setting_path.h"

namespace zarn::save {
namespace {

SafeWriteStats g_stats;
FaultSetting g_fault{FaultMode::unparsed, 1};

bool default_rename(const std::string& from, const std::string& to, int* error) {
  if (zarn::sys::move_replace(from, to)) return true;
  *error = errno;
  return false;
}
RenameFn g_rename = default_rename;

[[noreturn]] void fault_kill(const char* moment, const std::string& path) {
  const std::string shown = printable_text(path);
  std::fprintf(stderr, "zarn: ZARN_SAVE_FAULT: hard kill %s (%s)\n", moment, shown.c_str());
  std::fflush(stderr);
  if (FILE* log = zarn_log_file()) {
    std::fprintf(log, "[platform] ZARN_SAVE_FAULT: hard kill %s (%s)\n", moment, shown.c_str());
    std::fflush(log);
  }
  _exit(kFaultExitCode);
}

// Access denied or busy: another program may hold the file for a moment.
bool worth_retrying(int error) { return error == EACCES || error == EBUSY || error == ETXTBSY || error == EPERM; }

// `name` in `folder`, which may end in its separator already.
std::string in_folder(const std::string& folder, const std::string& name) {
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
}

}  // namespace

FaultSetting parse_save_fault(const char* value) {
  FaultSetting none{FaultMode::none, 1};
  if (!value || !*value) return none;
  const std::string text = value;
  const size_t colon = text.find(':');
  const std::string mode = text.substr(0, colon);
  FaultSetting s;
  if (mode == "mid-write") {
    s.mode = FaultMode::mid_write;
  } else if (mode == "before-rename") {
    s.mode = FaultMode::before_rename;
  } else {
    std::fprintf(stderr, "zarn: ZARN_SAVE_FAULT=%s ignored (mid-write:N or before-rename:N)\n",
                 printable_text(value).c_str());
    return none;
  }
  if (colon != std::string::npos && colon + 1 < text.size()) {
    // A number that is none, or past 64 bits, kills no save rather than some other one.
    const auto number = setting_unsigned("ZARN_SAVE_FAULT", text.substr(colon + 1), 0, UINT64_MAX,
                                         "no save is killed", 10);
    if (!number) return none;
    s.victim = *number;
  }
  if (s.victim == 0) s.victim = 1;
  zarn_log(LogKind::platform, "WARNING: ZARN_SAVE_FAULT=%s: the process will be killed during safe write #%llu (test)",
           printable_text(value).c_str(), (unsigned long long)s.victim);
  return s;
}

const SafeWriteStats& safe_write_stats() { return g_stats; }

void reset_safe_writes_for_test() {
  g_stats = {};
  g_fault = {FaultMode::unparsed, 1};
  g_rename = default_rename;
}

void set_rename_for_test(RenameFn fn) { g_rename = fn ? fn : default_rename; }

bool read_whole_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, int* code) {
  int failure = 0;
  std::optional<std::vector<uint8_t>> bytes = zarn::sys::read_file(path, limit, nullptr, &failure);
  if (code) *code = failure;
  const bool ok = bytes.has_value();
  if (ok) *out = std::move(*bytes);
  zarn_diag_event(DiagEventKind::save_read, ok ? out->size() : 0, ok);
  return ok;
}

bool safe_write(const std::string& path, const uint8_t* bytes, size_t size) {
  if (g_fault.mode == FaultMode::unparsed) g_fault = parse_save_fault(std::getenv("ZARN_SAVE_FAULT"));
  const uint64_t number = ++g_stats.attempts;
  // A save reached through links lands in the file they lead to, so that the link stays and its
  // target gets the new save; what is no regular file (a device, a FIFO, a link leading
  // nowhere) is left alone and the write fails.
  std::string refused;
  const std::optional<std::filesystem::path> resolved = zarn::sys::write_target(path, &refused);
  if (!resolved) {
    ++g_stats.failed;
    zarn_log(LogKind::platform, "save: safe write of %s failed (%s): previous file unchanged",
             printable_text(path).c_str(), refused.c_str());
    zarn_diag_event(DiagEventKind::save_write, size, 0);
    return false;
  }
  const std::string target = resolved->string();
  const std::string temp = target + ".tmp";
  // Said, not left to the open: the system would only answer that some name is too long.
  if (const std::string problem = path_length_problem(temp); !problem.empty()) {
    ++g_stats.failed;
    zarn_log(LogKind::platform, "save: safe write of %s failed (its temporary file \"%s\" %s): previous file unchanged",
             printable_text(path).c_str(), printable_text(temp).c_str(), problem.c_str());
    zarn_diag_event(DiagEventKind::save_write, size, 0);
    return false;
  }
  const bool victim = number == g_fault.victim;
  const char* step = nullptr;
  int error = 0;
  // A fresh temporary file: whatever holds the name (a file left by a crash, a planted link)
  // goes first, and the new one never follows a link or reuses an existing file.
  int fd = -1;
  if (::unlink(temp.c_str()) == 0 || errno == ENOENT) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    step = "creating the temporary file";
    error = errno;
  } else {
    if (victim && g_fault.mode == FaultMode::mid_write) {
      sys::write_all(fd, bytes, size / 2);
      ::fsync(fd);
      fault_kill("while writing the temporary file", path);
    }
    if (!sys::write_all(fd, bytes, size)) {
      step = "writing the temporary file";
    } else if (::fsync(fd) != 0) {
      step = "flushing the temporary file to disk";
    }
    if (step) error = errno;
    if (::close(fd) != 0 && !step) {
      step = "closing the temporary file";
      error = errno;
    }
  }
  if (!step) {
    if (victim && g_fault.mode == FaultMode::before_rename) fault_kill("before the rename", path);
    bool moved = false;
    for (int attempt = 1; attempt <= kRenameAttempts && !moved; ++attempt) {
      error = 0;
      moved = g_rename(temp, target, &error);
      if (moved || !worth_retrying(error)) break;
      if (attempt < kRenameAttempts) zarn::sys::sleep_ms(kRenameRetryMs);
    }
    if (!moved) step = "rename";
  }
  if (step) {
    ::unlink(temp.c_str());
    ++g_stats.failed;
    // The number alone ("error 28") tells a player nothing: its text says "No space left on device".
    zarn_log(LogKind::platform, "save: safe write of %s failed (%s, error %lu: %s): previous file unchanged",
             printable_text(path).c_str(), step, (unsigned long)error, std::strerror(error));
    zarn_diag_event(DiagEventKind::save_write, size, 0);
    return false;
  }
  ++g_stats.succeeded;
  zarn_diag_event(DiagEventKind::save_write, size, 1);
  return true;
}

bool delete_file(const std::string& path, int* code) {
  const bool ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (code) *code = ok ? 0 : errno;
  zarn_diag_event(DiagEventKind::save_remove, 0, ok);
  return ok;
}

bool move_file(const std::string& from, const std::string& to, int* code) {
  // link + unlink: the target is never replaced, and the move is atomic on one file system.
  bool ok = ::link(from.c_str(), to.c_str()) == 0;
  if (code) *code = ok ? 0 : errno;
  if (ok) {
    ::unlink(from.c_str());
    const std::string folder = to.substr(0, to.find_last_of('/') == std::string::npos ? 0 : to.find_last_of('/'));
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  zarn_diag_event(DiagEventKind::save_move, 0, ok);
  return ok;
}

int list_folder_files(const std::string& folder, const std::string& suffix,
                      const std::function<void(const std::string& name, uint64_t size)>& callback, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  *code = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (sys::is_absent(errno)) return 0;
    *code = errno;
    return -1;
  }
  std::vector<std::pair<std::string, uint64_t>> files;
  // readdir ends the listing with null both at the end and on an error, which only errno tells
  // apart: a listing cut short is no listing.
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      *code = errno;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !sys::ends_with_ignoring_ascii_case(name, suffix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) {
      // A link round in a loop (to itself, or through others back to it) holds no save, and
      // the game saves beside it: said as the other kinds are. A link to nothing is no file yet.
      if (errno == ELOOP)
        zarn_log(LogKind::platform, "save: %s ignored (a symbolic link in a loop, not a file)",
                 printable_text(in_folder(folder, name)).c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      // A FIFO, a device or a folder under a save's name (or a link to one) is never opened.
      const std::string path = in_folder(folder, name);
      const char* kind = zarn::sys::file_kind_problem(path);
      zarn_log(LogKind::platform, "save: %s ignored (%s, not a file)", printable_text(path).c_str(),
               kind ? kind : "no regular file");
      continue;
    }
    files.emplace_back(name, uint64_t(st.st_size));
  }
  ::closedir(dir);
  if (*code != 0) return -1;
  std::sort(files.begin(), files.end());
  for (const auto& [name, size] : files) callback(name, size);
  return int(files.size());
}

int delete_orphan_temporaries(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> orphans;
  list_folder_files(folder, ".tmp", [&](const std::string& name, uint64_t) {
    const std::string stem = name.substr(0, name.size() - 4);
    if (stem.size() > suffix.size() && sys::ends_with_ignoring_ascii_case(stem, suffix)) orphans.push_back(name);
  });
  int deleted = 0;
  for (const std::string& name : orphans) {
    const std::string full = in_folder(folder, name);
    if (delete_file(full)) {
      ++deleted;
      zarn_log(LogKind::platform, "save: orphan temporary file deleted (interrupted write): %s",
               printable_text(full).c_str());
    }
  }
  return deleted;
}

}  // namespace zarn::save
