#include "portable/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "portable/printable_path.h"
#include "portable/write_all.h"

namespace zarn::sys {
namespace {

void set_error(std::string* error, const std::string& what, int code) {
  if (error) *error = what + ": " + strerror(code);
}

// Whatever holds the temporary name (a file left by a crash, or a link) goes; unlink never
// follows, and the exclusive no-follow open refuses a link planted in between.
int create_fresh(const std::filesystem::path& temp, std::string* what, int* code) {
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
    *what = "cannot remove " + printable_path(temp);
    *code = errno;
    return -1;
  }
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *what = "cannot create " + printable_path(temp);
    *code = errno;
  }
  return fd;
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

void set_kind_error(std::string* error, const std::filesystem::path& path, const std::string& kind,
                    const std::string& then) {
  if (error) *error = printable_path(path) + " is " + kind + ", not a file" + then;
}

// The links of `path` followed one by one (a relative link counts from its own folder), up to
// the system's limit; the last name reached, which is no link (or does not exist).
std::optional<std::filesystem::path> follow_links(const std::filesystem::path& path, bool* through_link) {
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  *through_link = false;
  for (int link = 0; link < kMaxLinks; ++link) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
    target.resize(size_t(n));
    *through_link = true;
    std::filesystem::path next(target);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::nullopt;  // a loop
}

void flush_folder(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

std::filesystem::path replace_temp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  return temp;
}

const char* file_kind_problem(const std::filesystem::path& path, bool refuse_links) {
  struct stat st {};
  if ((refuse_links ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) != 0) return nullptr;
  return kind_of(st.st_mode);
}

int open_for_reading(const std::filesystem::path& path, std::string* error, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  // A device is not even opened (opening one can act on it).
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && kind_of(st.st_mode)) {
    *code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    set_kind_error(error, path, kind_of(st.st_mode), "");
    return -1;
  }
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
  // never becomes ours. The type is checked on what was opened, so a swap cannot slip by.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *code = errno;
    set_error(error, "cannot open " + printable_path(path), *code);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    *code = errno;
    set_error(error, "cannot examine " + printable_path(path), *code);
    close(fd);
    return -1;
  }
  if (const char* kind = kind_of(st.st_mode)) {
    *code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    set_kind_error(error, path, kind, "");
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads from `fd` into `bytes` past the first `*got` until they are full or the file ends; the
// system's error, or 0.
int fill_from(int fd, std::vector<uint8_t>& bytes, size_t* got) {
  while (*got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + *got, bytes.size() - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    *got += size_t(n);
  }
  return 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_file_prefix(const std::filesystem::path& path, uint64_t max_bytes,
                                                     uint64_t* file_size, std::string* error, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  const int fd = open_for_reading(path, error, code);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    *code = errno ? errno : EIO;
    set_error(error, "cannot examine " + printable_path(path), *code);
  } else {
    // The size is only a hint: a file that shrinks while it is read ends where its bytes end.
    std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(max_bytes, uint64_t(st.st_size))));
    size_t got = 0;
    if ((*code = fill_from(fd, bytes, &got)) != 0) {
      set_error(error, "cannot read " + printable_path(path), *code);
    } else {
      *file_size = got < bytes.size() ? got : uint64_t(st.st_size);
      bytes.resize(got);
      result = std::move(bytes);
    }
  }
  close(fd);
  return result;
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes,
                                              std::string* error, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  const int fd = open_for_reading(path, error, code);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    *code = errno ? errno : EIO;
    set_error(error, "cannot examine " + printable_path(path), *code);
  } else if (uint64_t(st.st_size) > max_bytes) {
    *code = EFBIG;
    if (error) *error = printable_path(path) + " is larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    // The size is only a hint: a file that grows while it is read stops at the bound.
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    for (;;) {
      if ((*code = fill_from(fd, bytes, &got)) != 0) {
        set_error(error, "cannot read " + printable_path(path), *code);
        break;
      }
      if (got < bytes.size() || bytes.size() >= max_bytes) break;
      bytes.resize(size_t(std::min<uint64_t>(max_bytes, bytes.size() + 4096)));
    }
    if (*code == 0) {
      bytes.resize(got);
      result = std::move(bytes);
    }
  }
  close(fd);
  return result;
}

std::string file_problem(const std::filesystem::path& path, int code, FileUse use, uint64_t max_bytes) {
  const bool reading = use == FileUse::read;
  if (code == EFBIG && reading) return "larger than " + std::to_string(max_bytes) + " bytes";
  if (code == EISDIR || code == EINVAL) {
    struct stat st {};
    if (const char* kind = stat(path.c_str(), &st) == 0 ? kind_of(st.st_mode) : nullptr)
      return std::string("not a regular file (") + kind + ")";
    if (code == EISDIR) return "not a regular file (a folder)";
  }
  const std::string why = std::string(" (") + strerror(code) + ")";
  switch (code) {
    case ELOOP: return "a link loop" + why;
    case EACCES:
    case EPERM:
    case EROFS: return (reading ? "not readable" : "not writable") + why;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return (reading ? "not found" : "cannot be created") + why;
    // The file is as readable or writable as ever: the process or the system has no descriptor
    // left to open it with.
    case EMFILE:
    case ENFILE: return "not opened" + why;
    default: return (reading ? "not readable" : "cannot be written") + why;
  }
}

bool create_folders(const std::filesystem::path& path, int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  *code = EINVAL;
  if (path.empty()) return false;
  std::string p = path.string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  int failed = 0;  // the first mkdir that failed for another reason than an existing name
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST) continue;
    if (!failed) failed = errno;
    if (errno != EACCES) break;
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    *code = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  } else {
    // The step that failed tells why, rather than the last look at the folder.
    *code = failed ? failed : errno;
  }
  return *code == 0;
}

std::optional<std::vector<uint8_t>> read_input_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                    std::string* problem, int* code) {
  int failure = 0;
  std::optional<std::vector<uint8_t>> bytes = read_file(path, max_bytes, nullptr, &failure);
  if (code) *code = failure;
  if (!bytes && problem) *problem = file_problem(path, failure, FileUse::read, max_bytes);
  return bytes;
}

bool input_file_usable(const std::filesystem::path& path, std::string* problem) {
  int code = 0;
  const int fd = open_for_reading(path, nullptr, &code);
  if (fd < 0) {
    if (problem) *problem = file_problem(path, code, FileUse::read);
    return false;
  }
  close(fd);
  return true;
}

bool is_fifo(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::FILE* open_fifo_writer_now(const std::filesystem::path& path) {
  // O_NONBLOCK: the open fails with ENXIO at once instead of waiting for a reader; the writes
  // then block as on any file.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "w");
  if (!stream) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

std::optional<std::filesystem::path> write_target(const std::filesystem::path& path, std::string* error, int* code) {
  bool through_link = false;
  std::optional<std::filesystem::path> target = follow_links(path, &through_link);
  if (!target) {
    if (error) *error = printable_path(path) + " is a symbolic link that leads nowhere (a loop): it is left alone";
    if (code) *code = ELOOP;
    return std::nullopt;
  }
  struct stat st {};
  if (lstat(target->c_str(), &st) != 0) return target;  // a new file, or one the write will fail on
  if (const char* kind = kind_of(st.st_mode)) {
    if (code) *code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (through_link)
      set_kind_error(error, path, ("a symbolic link to " + printable_path(*target) + ", " + kind).c_str(), ": it is left alone");
    else
      set_kind_error(error, path, kind, ": it is left alone");
    return std::nullopt;
  }
  return target;
}

namespace {

// `path` itself as the name a write replaces: a link there is replaced, never followed; what is
// neither a regular file nor a link (a folder, a FIFO, a device) is left alone.
std::optional<std::filesystem::path> own_target(const std::filesystem::path& path, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return path;
  if (const char* kind = kind_of(st.st_mode)) {
    set_kind_error(error, path, kind, ": it is left alone");
    return std::nullopt;
  }
  return path;
}

}  // namespace

ReplaceOutcome replace_file_steps(const std::filesystem::path& path, std::span<const uint8_t> bytes, AtLink at_link) {
  ReplaceOutcome out;
  auto fail = [&](ReplaceOutcome::Step step, const std::string& what, int code) {
    out.failed = step;
    out.code = code;
    set_error(&out.error, what, code);
    return out;
  };
  std::string refused;
  const std::optional<std::filesystem::path> resolved =
      at_link == AtLink::follow ? write_target(path, &refused) : own_target(path, &refused);
  if (!resolved) {
    out.failed = ReplaceOutcome::writing;
    out.code = EINVAL;
    out.error = refused;
    return out;
  }
  const std::filesystem::path& target = *resolved;
  const std::filesystem::path temp = replace_temp_path(target);
  std::string what;
  int code = 0;
  int fd = create_fresh(temp, &what, &code);
  if (fd < 0) return fail(ReplaceOutcome::writing, what, code);
  if (!write_all(fd, bytes.data(), bytes.size()) || fsync(fd) != 0) {
    int code = errno;
    close(fd);
    unlink(temp.c_str());
    return fail(ReplaceOutcome::writing, "cannot write " + printable_path(temp), code);
  }
  if (close(fd) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceOutcome::writing, "cannot close " + printable_path(temp), code);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceOutcome::moving, "cannot move " + printable_path(temp) + " to " + printable_path(target), code);
  }
  flush_folder(target);
  return out;
}

bool replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes, std::string* error,
                  AtLink at_link) {
  ReplaceOutcome out = replace_file_steps(target, bytes, at_link);
  if (!out && error) *error = out.error;
  return bool(out);
}

bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    set_error(error, "cannot move " + printable_path(from) + " to " + printable_path(to), errno);
    return false;
  }
  flush_folder(to);
  return true;
}

bool PendingFile::open(const std::filesystem::path& path, std::string* error) {
  discard();
  failure_ = 0;
  const std::optional<std::filesystem::path> target = write_target(path, error, &failure_);
  if (!target) return false;
  std::filesystem::path temp = replace_temp_path(*target);
  std::string what;
  int failure = 0;
  int fd = create_fresh(temp, &what, &failure);
  if (fd < 0) {
    note_failure(error, what, failure);
    return false;
  }
  fd_ = fd;
  target_ = *target;
  written_ = std::move(temp);
  return true;
}

void FileWrites::note_failure(std::string* error, const std::string& what, int code) {
  failure_ = code;
  set_error(error, what, code);
}

size_t FileWrites::append(std::span<const uint8_t> bytes, std::string* error) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      note_failure(error, "cannot write " + printable_path(written_), errno);
      break;
    }
    done += size_t(n);
  }
  return done;
}

bool FileWrites::write_at(uint64_t offset, std::span<const uint8_t> bytes, std::string* error) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      note_failure(error, "cannot write " + printable_path(written_), errno);
      return false;
    }
    done += size_t(n);
  }
  return fd_ >= 0;
}

bool FileWrites::truncate(uint64_t size, std::string* error) {
  if (fd_ < 0) return false;
  if (ftruncate(fd_, off_t(size)) != 0 || lseek(fd_, off_t(size), SEEK_SET) < 0) {
    note_failure(error, "cannot cut " + printable_path(written_), errno);
    return false;
  }
  return true;
}

bool FileWrites::flush_and_close(std::string* error) {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (fsync(fd) != 0) {
    note_failure(error, "cannot flush " + printable_path(written_), errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    note_failure(error, "cannot close " + printable_path(written_), errno);
    return false;
  }
  return true;
}

bool PendingFile::commit(std::string* error) {
  if (!flush_and_close(error)) return false;
  // What took the target's name while the file grew is never replaced.
  if (const char* kind = file_kind_problem(target_, true)) {
    set_kind_error(error, target_, kind, ": it is left alone (the recording stays under " + printable_path(written_) + ")");
    failure_ = EINVAL;
    return false;
  }
  if (rename(written_.c_str(), target_.c_str()) != 0) {
    note_failure(error, "cannot move " + printable_path(written_) + " to " + printable_path(target_) + " (the file stays there)", errno);
    return false;
  }
  flush_folder(target_);
  return true;
}

void PendingFile::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(written_.c_str());
}

int open_for_writing(const std::filesystem::path& path, std::filesystem::path* written, std::string* error,
                     int* code) {
  int ignored = 0;
  if (!code) code = &ignored;
  const std::optional<std::filesystem::path> target = write_target(path, error, code);
  if (!target) return -1;
  const auto fail = [&](const char* what, int fd) {
    *code = errno;
    set_error(error, what + printable_path(*target), *code);
    if (fd >= 0) ::close(fd);
    return -1;
  };
  // Not emptied before it is known to be a regular file: what took the name after the check
  // is refused as it was opened (a link by O_NOFOLLOW, a FIFO without waiting for a reader, a
  // terminal never made ours).
  const int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create ", -1);
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("cannot examine ", fd);
  if (const char* kind = kind_of(st.st_mode)) {
    *code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    set_kind_error(error, *target, kind, ": it is left alone");
    ::close(fd);
    return -1;
  }
  if (ftruncate(fd, 0) != 0) return fail("cannot empty ", fd);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (written) *written = *target;
  return fd;
}

bool GrowingFile::open(const std::filesystem::path& path, std::string* error) {
  close();
  failure_ = 0;
  std::filesystem::path written;
  const int fd = open_for_writing(path, &written, error, &failure_);
  if (fd < 0) return false;
  fd_ = fd;
  written_ = std::move(written);
  return true;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace zarn::sys
