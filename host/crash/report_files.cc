#include "host/crash/report_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/crash/crash_state.h"
#include "host/crash/dump_file.h"
#include "host/crash/report_sections.h"
#include "host/crash/report_text.h"
#include "host/crash/system_info.h"
#include "host/progress.h"
#include "portable/write_all.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/log/log.h"

namespace zarn::platform {
namespace {

constexpr const char* kCompanions[] = {".txt", ".dmp", "-guest-ram.bin"};
constexpr mode_t kFolderMode = 0755, kPrivateFolderMode = 0700, kFileMode = 0644;
// The sequence line is the report's third; this is far more than the two lines before it.
constexpr size_t kSequenceReadMax = 512;
constexpr char kNotPrivate[] = "refused: not owned by this user, or others may write to it";

// The system's reason for `error`, in its own words and name, with what it means for a report:
// "no file descriptor left: Too many open files (EMFILE, open-file limit 17)". `writing` says
// that a file was being created, where a refused access means the folder is not writable.
void describe_error(int error, bool writing, char* out, size_t capacity) {
  const char* meaning = "";
  if (error == EMFILE)
    meaning = "no file descriptor left: ";
  else if (error == ENFILE)
    meaning = "the system's table of open files is full: ";
  else if (writing && (error == EACCES || error == EPERM || error == EROFS))
    meaning = "not writable: ";
  const char* description = strerrordesc_np(error);
  const char* name = strerrorname_np(error);
  char limit[64] = "";
  struct rlimit files {};
  if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &files) == 0)
    std::snprintf(limit, sizeof limit, ", open-file limit %llu", (unsigned long long)files.rlim_cur);
  std::snprintf(out, capacity, "%s%s (%s%s)", meaning, description ? description : "unknown error",
                name ? name : "no error code", limit);
}

// Creates `name` in the folder `dir` for writing, never over an existing file or through a link.
int create_in(int dir, const char* name, bool exclusive) {
  return openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), kFileMode);
}

// `name` in the folder `dir`, opened with `flags` only when it is a regular file: a FIFO planted
// under the name is never waited on (the reporter, or the installation, would hang) and a device
// is never read or written. -1 otherwise; `st` gets the file's status.
int open_regular_in(int dir, const char* name, int flags, struct stat* st) {
  const int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Tries the base name with the suffixes "", "-2" ... "-9" in `dir`; the file descriptor, or -1
// with errno set (EEXIST when every name was taken).
int create_text_in(int dir, const char* base, char* name_out, size_t capacity) {
  for (int attempt = 1; attempt <= kNameSuffixesTried; ++attempt) {
    char suffix[8] = "";
    if (attempt > 1) std::snprintf(suffix, sizeof suffix, "-%d", attempt);
    char file[160];
    std::snprintf(name_out, capacity, "%s%s", base, suffix);
    std::snprintf(file, sizeof file, "%s.txt", name_out);
    const int fd = create_in(dir, file, true);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Why no report file came of one folder.
struct FolderFailure {
  const char* folder = nullptr;
  int error = 0;
  char reason[200] = {};
};

// A second attempt in the same folder that fails for the same reason keeps the first words: the
// file that could not be created, not the folder opened again to try once more.
void note_failure(FolderFailure& f, const char* folder, bool creating_file, int error, const char* refusal) {
  if (f.folder && f.error == error && !refusal) return;
  f.folder = folder;
  f.error = error;
  char why[160];
  if (refusal)
    std::snprintf(why, sizeof why, "%s", refusal);
  else if (creating_file && error == EEXIST)
    std::snprintf(why, sizeof why, "all %d names of this second are taken", kNameSuffixesTried);
  else
    describe_error(error, creating_file, why, sizeof why);
  std::snprintf(f.reason, sizeof f.reason, "%s: %s", creating_file ? "report file not created" : "folder not opened",
                why);
}

// One report found in a folder: its base name and sequence number (0: written before they
// existed).
struct StoredReport {
  std::string base;
  uint64_t sequence = 0;
};

uint64_t sequence_of(int dir, const char* name) {
  struct stat st;
  const int fd = open_regular_in(dir, name, O_RDONLY, &st);
  if (fd < 0) return 0;
  char head[kSequenceReadMax];
  size_t length = 0;
  while (length < sizeof head) {
    const ssize_t n = read(fd, head + length, sizeof head - length);
    if (n <= 0) break;
    length += size_t(n);
  }
  close(fd);
  return sequence_in_text(head, length);
}

// The reports "<prefix><digit>...txt" of the folder open as `dir`, oldest first.
std::vector<StoredReport> list_reports(DIR* dir, const char* prefix) {
  const size_t prefix_length = std::strlen(prefix);
  std::vector<StoredReport> reports;
  rewinddir(dir);
  while (const dirent* e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n < prefix_length + 5 || std::strncmp(e->d_name, prefix, prefix_length) != 0) continue;
    if (std::strcmp(e->d_name + n - 4, ".txt") != 0) continue;
    const char after = e->d_name[prefix_length];
    if (after < '0' || after > '9') continue;
    reports.push_back({std::string(e->d_name, n - 4), sequence_of(dirfd(dir), e->d_name)});
  }
  std::sort(reports.begin(), reports.end(), [](const StoredReport& a, const StoredReport& b) {
    return a.sequence != b.sequence ? a.sequence < b.sequence : a.base < b.base;
  });
  return reports;
}

// The folder part of `path` (to its last '/'), or the whole when it has none.
size_t folder_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? size_t(slash - path + 1) : 0;
}

bool write_guest_memory(CrashHandlerState& s, int dir, const char* base_name) {
  bool written = false;
  const bool took = !s.lock_held;
  if (took) s.game_state_lock.lock_shared();
  const CpuContext* ctx = s.game_context.load();
  if (ctx && ctx->state.ram_base && ctx->state.ram_size) {
    char name[200];
    std::snprintf(name, sizeof name, "%s-guest-ram.bin", base_name);
    const int fd = dir >= 0 ? create_in(dir, name, false) : -1;
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      written = sys::write_all(fd, ctx->state.ram_base, ctx->state.ram_size);
      if (!written) error = errno;
      close(fd);
    }
    if (written) {
      s.text.printf("guest memory: %u bytes from 0x80000000\n", ctx->state.ram_size);
    } else {
      char why[160];
      describe_error(error, fd < 0, why, sizeof why);
      s.text.printf("guest memory: FAILED (error 0x%08X): %s: %s\n", unsigned(error),
                    fd < 0 ? "file not created" : "write failed", why);
    }
  }
  if (took) s.game_state_lock.unlock_shared();
  return written;
}

// Whether the crash folder is the shared temporary one, which is only taken when private.
bool in_temporary_folder(const CrashHandlerState& s) {
  return !s.folder_fixed && std::strcmp(s.crash_folder, s.temporary_folder) == 0;
}

void append_signature_line(const CrashHandlerState& s, const char* signature, const std::tm& when) {
  if (!s.crash_folder[0]) return;
  // The folder may not have existed at installation (the temporary one is made by the first
  // report): then it is opened now, as the report's own file found it.
  const int dir = s.folder_fd >= 0 ? s.folder_fd : open_report_folder(s.crash_folder, false, in_temporary_folder(s));
  if (dir < 0) return;
  struct stat st;
  const int fd = open_regular_in(dir, kSignatureFile, O_WRONLY | O_CREAT | O_APPEND, &st);
  if (dir != s.folder_fd) close(dir);
  if (fd < 0) return;
  char line[400];
  const int n = std::snprintf(line, sizeof line, "%s\t%04d-%02d-%02d %02d:%02d:%02d\n", signature, when.tm_year + 1900,
                              when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  sys::write_all(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  close(fd);
}

}  // namespace

int open_report_folder(const char* folder, bool create, bool private_folder, const char** refusal) {
  if (!folder || !*folder) {
    errno = ENOENT;
    return -1;
  }
  if (create) mkdir(folder, private_folder ? kPrivateFolderMode : kFolderMode);
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (private_folder ? O_NOFOLLOW : 0));
  if (fd < 0 || !private_folder) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    close(fd);
    if (refusal) *refusal = kNotPrivate;
    errno = EPERM;
    return -1;
  }
  return fd;
}

uint64_t prune_reports(const char* folder, const char* prefix) {
  DIR* dir = folder && *folder ? opendir(folder) : nullptr;
  if (!dir) return 0;
  const std::vector<StoredReport> reports = list_reports(dir, prefix);
  for (size_t i = 0; i + kReportsKept < reports.size(); ++i)
    for (const char* companion : kCompanions) unlinkat(dirfd(dir), (reports[i].base + companion).c_str(), 0);
  closedir(dir);
  return reports.empty() ? 0 : reports.back().sequence;
}

uint64_t prune_report_folder(const char* folder) {
  return std::max(prune_reports(folder, "crash-"), prune_reports(folder, "hang-"));
}

uint64_t highest_report_sequence(const char* folder) {
  DIR* dir = folder && *folder ? opendir(folder) : nullptr;
  if (!dir) return 0;
  uint64_t highest = 0;
  for (const char* prefix : {"crash-", "hang-"}) {
    const std::vector<StoredReport> reports = list_reports(dir, prefix);
    if (!reports.empty()) highest = std::max(highest, reports.back().sequence);
  }
  closedir(dir);
  return highest;
}

uint64_t sequence_in_text(const char* text, size_t length) {
  const size_t label = sizeof kSequenceLabel - 1;
  for (size_t at = 0; at + label < length; ++at) {
    if ((at > 0 && text[at - 1] != '\n') || std::memcmp(text + at, kSequenceLabel, label) != 0) continue;
    uint64_t value = 0;
    size_t i = at + label, digits = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9' && digits < 19; ++i, ++digits)
      value = value * 10 + uint64_t(text[i] - '0');
    // A line cut by the end of what was read says no number.
    if (digits > 0 && i < length && text[i] == '\n') return value;
  }
  return 0;
}

void load_crash_signatures(CrashHandlerState& s) {
  s.signature_length = 0;
  s.signature_tail[0] = 0;
  if (s.folder_fd < 0) return;
  struct stat st;
  const int fd = open_regular_in(s.folder_fd, kSignatureFile, O_RDONLY, &st);
  if (fd < 0) return;
  if (st.st_size > off_t(kSignatureTailMax)) lseek(fd, st.st_size - off_t(kSignatureTailMax), SEEK_SET);
  size_t length = 0;
  for (;;) {
    const ssize_t n = read(fd, s.signature_tail + length, kSignatureTailMax - length);
    if (n <= 0) break;
    length += size_t(n);
    if (length >= kSignatureTailMax) break;
  }
  close(fd);
  s.signature_tail[length] = 0;
  s.signature_length = length;
}

Recurrence find_recurrence(const char* tail, size_t length, const char* signature) {
  Recurrence r;
  const size_t sig = std::strlen(signature);
  for (size_t at = 0; at < length;) {
    size_t end = at;
    while (end < length && tail[end] != '\n') ++end;
    size_t tab = at;
    while (tab < end && tail[tab] != '\t') ++tab;
    if (tab < end && tab - at == sig && std::memcmp(tail + at, signature, sig) == 0) {
      ++r.count;
      size_t stop = end;
      if (stop > tab + 1 && tail[stop - 1] == '\r') --stop;
      size_t n = stop - (tab + 1);
      if (n > sizeof r.last_time - 1) n = sizeof r.last_time - 1;
      std::memcpy(r.last_time, tail + tab + 1, n);
      r.last_time[n] = 0;
    }
    at = end + 1;
  }
  return r;
}

void create_report_file(CrashHandlerState& s, const std::tm& when, bool hang, char* base_path, size_t capacity) {
  base_path[0] = 0;
  s.text.set_file(-1);
  s.report_file_failure[0] = 0;
  char base[96], name[120];
  std::snprintf(base, sizeof base, "%s%04d%02d%02d-%02d%02d%02d-%d", hang ? "hang-" : "crash-", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, int(getpid()));
  // The crash folder as opened at installation, then opened afresh (it may have been removed),
  // then the temporary folder. Each is opened only when the one before gave no file: a process
  // short of descriptors spends none on a folder it does not write to.
  FolderFailure failures[2];  // the crash folder's, the temporary folder's
  for (int attempt = 0; attempt < 3 && base_path[0] == 0; ++attempt) {
    const bool temporary = attempt == 2;
    const char* folder = temporary ? s.temporary_folder : s.crash_folder;
    if (!folder[0] || (temporary && std::strcmp(folder, s.crash_folder) == 0 && failures[0].folder)) continue;
    FolderFailure& failure = failures[temporary ? 1 : 0];
    int dir = s.folder_fd;
    if (attempt == 0 && dir < 0) continue;  // not opened at installation: the next attempt says why
    if (attempt > 0) {
      const char* refusal = nullptr;
      dir = open_report_folder(folder, true, temporary || in_temporary_folder(s), &refusal);
      if (dir < 0) {
        note_failure(failure, folder, false, errno, refusal);
        continue;
      }
    }
    const int fd = create_text_in(dir, base, name, sizeof name);
    if (fd < 0) {
      note_failure(failure, folder, true, errno, nullptr);
      if (attempt > 0) close(dir);
      continue;
    }
    s.text.set_file(fd);
    std::snprintf(base_path, capacity, "%s%s", folder, name);
    s.report_folder_fd = attempt > 0 ? dir : dup(dir);
    s.report_folder_borrowed = s.report_folder_fd < 0;
    if (s.report_folder_borrowed) s.report_folder_fd = dir;
  }
  if (base_path[0]) return;
  for (const FolderFailure& f : failures) {
    if (!f.folder) continue;
    // Without its trailing '/', so that the redaction keeps the folder's own name.
    const size_t n = std::strlen(f.folder);
    append_text(s.report_file_failure, sizeof s.report_file_failure, "%s%s %.*s: %s",
                s.report_file_failure[0] ? "; " : "",
                &f == &failures[1] || in_temporary_folder(s) ? "temporary folder" : "crash folder",
                int(n > 1 && f.folder[n - 1] == '/' ? n - 1 : n), f.folder, f.reason);
  }
  if (!s.report_file_failure[0])
    std::snprintf(s.report_file_failure, sizeof s.report_file_failure, "no folder to write to");
}

void close_report_folder(CrashHandlerState& s) {
  if (s.report_folder_fd >= 0 && !s.report_folder_borrowed) close(s.report_folder_fd);
  s.report_folder_fd = -1;
  s.report_folder_borrowed = false;
}

void write_signature_lines(CrashHandlerState& s, char* signature, size_t capacity) {
  char location[160] = "";
  const bool has_fault = s.has_fault.load();
  if (has_fault) describe_host_address(s, uint64_t(s.fault.context.uc_mcontext.gregs[REG_RIP]), location, sizeof location);
  uint32_t guest_pc = 0;
  if (s.request_thread.load() == s.game_thread_id)
    if (const CpuContext* ctx = s.game_context.load()) guest_pc = ctx->state.pc;
  std::snprintf(signature, capacity, "%s|%08X|%s|%08X", report_cause_text(s.request_cause.load()),
                has_fault ? fault_code(&s.fault) : 0u, location, guest_pc);
  const Recurrence r = find_recurrence(s.signature_tail, s.signature_length, signature);
  if (r.count == 0)
    s.text.printf("recurrence: first crash with this signature in this folder\n");
  else
    s.text.printf("recurrence: same signature as the crash of %s (%d earlier crash%s with this signature in this folder)\n",
                  r.last_time, r.count, r.count == 1 ? "" : "es");
  s.text.printf("signature %s\n", signature);
}

void write_report_companions(CrashHandlerState& s, const char* base_path, const std::tm& when, const char* signature,
                             bool* dump_written, bool* ram_written) {
  *dump_written = *ram_written = false;
  const bool hang = s.request_cause.load() == uint32_t(ReportCause::hang);
  const RedactionNames names = redaction_names(s);
  if (hang && s.hang_in_startup) {
    s.text.printf("\nminidump: not written (start-up hang report: text only; the raw stacks of every thread are above)\n");
    s.text.flush(names);
    zarn_log(LogKind::platform, "hang report: no minidump (start-up report)");
    return;
  }
  // The threads were copied while the game loop stood still; once it moves again a dump would
  // show a game that is running, not the hang.
  if (hang && heartbeat.load(std::memory_order_relaxed) != s.hang_seen_value) {
    s.text.printf("\nminidump: not written (the game loop progressed again while this report was written: the dump "
                  "would not show the hang)\n");
    s.text.flush(names);
    zarn_log(LogKind::platform, "hang report: no minidump (the game loop progressed again)");
    return;
  }
  if (!base_path[0]) {
    s.text.printf("\nno report file (%s): text report on stderr only, no minidump\n", s.report_file_failure);
    return;
  }
  const char* base_name = base_path + folder_length(base_path);
  const int dir = s.report_folder_fd;

  // The whole event ring goes into the dump's comment.
  s.text.use_comment(true);
  write_event_ring_section(s.text, ~uint64_t(0), ~uint64_t(0));
  s.text.use_comment(false);

  char name[200];
  std::snprintf(name, sizeof name, "%s.dmp", base_name);
  const int fd = create_in(dir, name, false);
  if (fd < 0) {
    const int error = errno;
    char why[160];
    describe_error(error, true, why, sizeof why);
    s.text.printf("\nminidump: FAILED (error 0x%08X, from nothing): file not created: %s\n", unsigned(error), why);
  } else {
    uint32_t error = 0;
    bool faulted = false;
    bool written = write_dump(s, fd, DumpSource::snapshot, int(s.dump_test), &error, &faulted);
    const uint32_t snapshot_error = error;
    const bool snapshot_faulted = faulted;
    const bool snapshot_failed = !written;
    DumpSource source = DumpSource::snapshot;
    if (!written && !hang) {
      // A crash falls back on what the live process still shows.
      if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
        source = DumpSource::live;
        written = write_dump(s, fd, DumpSource::live, 0, &error, &faulted);
      }
    }
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    if (written) {
      s.text.printf("\nminidump: written from %s%s (%.2f MiB, with the region list, the thread registers and stacks and "
                    "the whole event ring)\n",
                    dump_source_text(source), snapshot_failed ? " after the snapshot dump failed" : "",
                    double(st.st_size) / (1024.0 * 1024.0));
    } else {
      unlinkat(dir, name, 0);
      s.text.printf("\nminidump: FAILED (error 0x%08X, from %s%s)\n", unsigned(error), dump_source_text(source),
                    source == DumpSource::live ? " after the snapshot dump failed" : "");
    }
    if (snapshot_failed)
      s.text.printf("(snapshot dump: %s 0x%08X)\n", snapshot_faulted ? "fault" : "write error",
                    unsigned(snapshot_error));
    *dump_written = written;
  }
  s.text.flush(names);
  if (hang) {
    zarn_log(LogKind::platform, "hang report: minidump %s from %s", *dump_written ? "written" : "not written",
             dump_source_text(DumpSource::snapshot));
    return;
  }
  *ram_written = write_guest_memory(s, dir, base_name);
  append_signature_line(s, signature, when);
}

}  // namespace zarn::platform
