// Error reporting and bounds checks shared by the file-format tools (ELF, DOL, REL, disc).
// Every offset + size that comes from a file goes through in_file before it is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zarn::be {

// Stores `text` in *error (when given) and returns false, so a check can `return fail(error, ...)`.
inline bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// [offset, offset + size) lies inside a file of file_size bytes; no sum that can overflow.
inline bool in_file(uint64_t offset, uint64_t size, size_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace zarn::be
