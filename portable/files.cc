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
  // Whatever holds the name (a file left by a crash, or a link) goes; unlink never follows.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(ReplaceOutcome::writing, "cannot remove " + temp.string(), errno);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ReplaceOutcome::writing, "cannot create " + temp.string(), errno);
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
