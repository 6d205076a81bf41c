#include "host/crash/descriptor_reserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace zarn::platform {

static_assert(sizeof(DescriptorReserve::fds) / sizeof(int) == kReservedDescriptors);

int hold_descriptors(DescriptorReserve& reserve) {
  int held = 0;
  for (int& fd : reserve.fds) {
    // A path descriptor of the root folder: it exists in every process and reads nothing.
    if (fd < 0) fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ++held;
  }
  return held;
}

void release_descriptors(DescriptorReserve& reserve) {
  for (int& fd : reserve.fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace zarn::platform
