// Reading a whole range of a file at an offset: the one loop for the disc drive, the start-up's
// check of the disc image, the extractor's image reader and the check of the WebGPU library,
// with the one wording of a read that came short. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::sys {

// Reads the `n` bytes at `offset` of `fd` into `out`, as many calls as the system needs, each
// restarted when a signal interrupts it (EINTR), until all are read, the file ends or a read
// fails. Returns how many were read; `*error` is the failed read's error, 0 when every byte was
// read or the file ended first.
size_t read_at(int fd, uint64_t offset, void* out, size_t n, int* error);

// Why a read of an open file came short: the system's text of `error`, or without one, that
// the file ends at byte `end` ("the file now ends at byte N (it has shrunk since it was
// opened)"), as a file whose size was known at its opening does.
std::string short_read_reason(int error, uint64_t end);

}  // namespace zarn::sys
