// The kernel's small files (/proc, /sys) and the like, one reader for them all. They report a
// size of 0 or 4096 whatever they hold and are made as they are read, so a read goes on until
// the end or until the buffer is full, never by the size. A failed read is a failure, never
// the end of the file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zarn::sys {

// The file at `path` into `out` (capacity at least 1) until its end or until capacity - 1
// bytes, NUL-terminated; the bytes read, or -1 when it cannot be opened or a read fails (`out`
// then holds what came before, terminated). Async-signal-safe (open, read, close, errno kept):
// the crash and hang reports read with it while threads are stopped.
ssize_t read_system_file(const char* path, char* out, size_t capacity);

// The whole file as text, at most `limit` bytes of it; nullopt when it cannot be opened or read.
std::optional<std::string> read_system_text(const char* path, size_t limit = size_t{1} << 20);

// The first line without its line end and trailing blanks; empty when the file cannot be read.
std::string read_system_line(const char* path);

}  // namespace zarn::sys
