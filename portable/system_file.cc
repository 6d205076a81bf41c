/*
 * Reads small files through one loop: read_system_file fills the caller's buffer, read_system_text
 * gives it a string to fill, and read_system_line cuts the first line out of that text.
 */
#include "portable/system_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zarn::sys {

ssize_t read_system_file(const char* path, char* out, size_t capacity) {
  const int saved = errno;
  out[0] = 0;
  ssize_t result = -1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t length = 0;
    for (;;) {
      // One byte is kept for the NUL: a capacity of 5 stops at 4 bytes, and a capacity of 1 reads
      // nothing and returns 0.
      if (length + 1 >= capacity) {
        result = ssize_t(length);
        break;
      }
      const ssize_t n = read(fd, out + length, capacity - 1 - length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = n < 0 ? -1 : ssize_t(length);
        break;
      }
      length += size_t(n);
    }
    out[length] = 0;
    close(fd);
  }
  // Callers find errno as it was, even after a failure, so only the result tells of one.
  errno = saved;
  return result;
}

std::optional<std::string> read_system_text(const char* path, size_t limit) {
  // The extra byte takes the terminator, so a limit of 3 really yields 3 characters.
  std::string text(limit + 1, '\0');
  const ssize_t n = read_system_file(path, text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(size_t(n));
  return text;
}

std::string read_system_line(const char* path) {
  std::string line = read_system_text(path, 4096).value_or("");
  // Text without a newline counts as one line; one longer than 4096 bytes is cut there.
  line.resize(line.find('\n') == std::string::npos ? line.size() : line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace zarn::sys
