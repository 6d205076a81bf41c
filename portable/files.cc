#include "portable/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

namespace zarn::sys {
namespace {

void set_error(std::string* error, const std::string& what, int code) {
  if (error) *error = what + ": " + strerror(code);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Whatever holds the temporary name (a file left by a crash, or a link) goes; unlink never
// follows, and the exclusive no-follow open refuses a link planted in between.
int create_fresh(const std::filesystem::path& temp, std::string* what, int* code) {
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
    *what = "cannot remove " + temp.string();
    *code = errno;
    return -1;
  }
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *what = "cannot create " + temp.string();
    *code = errno;
  }
  return fd;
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

ReplaceOutcome replace_file_steps(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  ReplaceOutcome out;
  auto fail = [&](ReplaceOutcome::Step step, const std::string& what, int code) {
    out.failed = step;
    out.code = code;
    set_error(&out.error, what, code);
    return out;
  };
  const std::filesystem::path temp = replace_temp_path(target);
  std::string what;
  int code = 0;
  int fd = create_fresh(temp, &what, &code);
  if (fd < 0) return fail(ReplaceOutcome::writing, what, code);
  if (!write_all(fd, bytes) || fsync(fd) != 0) {
    int code = errno;
    close(fd);
    unlink(temp.c_str());
    return fail(ReplaceOutcome::writing, "cannot write " + temp.string(), code);
  }
  if (close(fd) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceOutcome::writing, "cannot close " + temp.string(), code);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    unlink(temp.c_str());
    return fail(ReplaceOutcome::moving, "cannot move " + temp.string() + " to " + target.string(), code);
  }
  flush_folder(target);
  return out;
}

bool replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  std::string* error) {
  ReplaceOutcome out = replace_file_steps(target, bytes);
  if (!out && error) *error = out.error;
  return bool(out);
}

bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    set_error(error, "cannot move " + from.string() + " to " + to.string(), errno);
    return false;
  }
  flush_folder(to);
  return true;
}

bool PendingFile::open(const std::filesystem::path& target, std::string* error) {
  discard();
  std::filesystem::path temp = replace_temp_path(target);
  std::string what;
  int code = 0;
  int fd = create_fresh(temp, &what, &code);
  if (fd < 0) {
    set_error(error, what, code);
    return false;
  }
  fd_ = fd;
  target_ = target;
  temp_ = std::move(temp);
  return true;
}

size_t PendingFile::append(std::span<const uint8_t> bytes, std::string* error) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, "cannot write " + temp_.string(), errno);
      break;
    }
    done += size_t(n);
  }
  return done;
}

bool PendingFile::write_at(uint64_t offset, std::span<const uint8_t> bytes, std::string* error) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error(error, "cannot write " + temp_.string(), errno);
      return false;
    }
    done += size_t(n);
  }
  return fd_ >= 0;
}

bool PendingFile::truncate(uint64_t size, std::string* error) {
  if (fd_ < 0) return false;
  if (ftruncate(fd_, off_t(size)) != 0 || lseek(fd_, off_t(size), SEEK_SET) < 0) {
    set_error(error, "cannot cut " + temp_.string(), errno);
    return false;
  }
  return true;
}

bool PendingFile::commit(std::string* error) {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (fsync(fd) != 0) {
    set_error(error, "cannot flush " + temp_.string(), errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    set_error(error, "cannot close " + temp_.string(), errno);
    return false;
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    set_error(error, "cannot move " + temp_.string() + " to " + target_.string() + " (the file stays there)", errno);
    return false;
  }
  flush_folder(target_);
  return true;
}

void PendingFile::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temp_.c_str());
}

std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace zarn::sys
