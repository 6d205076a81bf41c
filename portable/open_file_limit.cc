/*
 * Finds out how many descriptors are free by opening them, up to the count asked for, and closing
 * them again. While they are held, other threads have fewer to use.
 */
#include "portable/open_file_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zarn::sys {

uint64_t open_file_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return uint64_t(limit.rlim_cur);
}

bool out_of_descriptors() { return fewer_descriptors_free_than(1); }

bool fewer_descriptors_free_than(int count) {
  std::vector<int> held;
  held.reserve(size_t(count > 0 ? count : 0));
  bool refused = false;
  // A count of zero or less opens nothing and gives false.
  while (int(held.size()) < count) {
    // A descriptor that reads nothing and needs no permission: only the limit can refuse it.
    const int fd = open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) {
      // Only the process's own limit counts; a system-wide shortage (ENFILE) also ends the loop
      // but gives false.
      refused = errno == EMFILE;
      break;
    }
    held.push_back(fd);
  }
  for (const int fd : held) close(fd);
  return refused;
}

std::string open_file_limit_problem() {
  const uint64_t limit = open_file_limit();
  const std::string count = limit ? ", " + std::to_string(limit) + "," : "";
  return "the process's open-file limit" + count + " is too low (" + std::strerror(EMFILE) + ")";
}

}  // namespace zarn::sys
