// What std::terminate was called with, for the report of an uncaught exception: the exception's
// type (demangled when the runtime manages to) and, for a std::exception, its what() text.
// Called by the terminate handler on the terminating thread, which may have run out of memory
// (an uncaught std::bad_alloc): the text goes into the caller's buffer, and a failed demangling
// keeps the type's mangled name.
#pragma once
#include <cstddef>

namespace zarn::platform {

inline constexpr size_t kExceptionTextMax = 512;

// "std::runtime_error, what(): \"disc read failed\"", "int (not a std::exception: no text)" or,
// with no exception in flight, "none (std::terminate was called without one)". Control bytes
// of the text are shown as \xNN, so that it stays on its line; cut to `capacity`.
void describe_current_exception(char* out, size_t capacity);

}  // namespace zarn::platform
