/*
 * Loops over pread, which leaves the descriptor's own file position alone, until the range is full
 * or a call yields nothing.
 */
#include "portable/read_at.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn::sys {

size_t read_at(int fd, uint64_t offset, void* out, size_t n, int* error) {
  auto* at = static_cast<uint8_t*>(out);
  size_t done = 0;
  *error = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, at + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = errno;
    // Zero is the end of the file: `*error` stays 0, which short_read_reason words as a shrunk
    // file.
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

std::string short_read_reason(int error, uint64_t end) {
  if (error != 0) return std::strerror(error);
  return "the file now ends at byte " + std::to_string(end) + " (it has shrunk since it was opened)";
}

}  // namespace zarn::sys
