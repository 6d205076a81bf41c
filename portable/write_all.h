// Writing a whole buffer to a descriptor: the one loop for the file helpers, the save files,
// the extractor's copies and the crash reports. It calls write(2) and nothing else (no
// allocation, no lock), so the crash handler may call it from a signal handler. Any thread.
#pragma once
#include <cstddef>

namespace zarn::sys {

// Writes the `size` bytes at `bytes` to `fd`, as many calls as the system needs, each restarted
// when a signal interrupts it (EINTR); false at the first write that fails (errno as it set it)
// or takes nothing (errno EIO).
bool write_all(int fd, const void* bytes, size_t size);

}  // namespace zarn::sys
