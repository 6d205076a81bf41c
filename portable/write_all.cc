#include "portable/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zarn::sys {
namespace {

// One call writes at most this much: some systems refuse a single write above 2 GiB.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

bool write_all(int fd, const void* bytes, size_t size) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, std::min(size, kMaxPiece));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace zarn::sys
