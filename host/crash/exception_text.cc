/*
 * Describes the exception in flight on the calling thread. The type name is read from the C++
 * runtime first; the exception is then rethrown and caught here, which gives access to the what()
 * text of a std::exception.
 */
#include "host/crash/exception_text.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace zarn::platform {
namespace {

// `text` with its control bytes as \xNN, cut to the room left.
void copy_printable(char* out, size_t capacity, const char* text) {
  size_t n = 0;
  // A control byte takes four characters and the terminating NUL one more: with 512 bytes the loop
  // stops once n is 507 or more, so no escape is cut in half.
  for (const char* p = text; *p && n + 5 < capacity; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F)
      n += size_t(std::snprintf(out + n, capacity - n, "\\x%02X", c));
    else
      out[n++] = char(c);
  }
  if (capacity) out[n < capacity ? n : capacity - 1] = 0;
}

}  // namespace

void describe_current_exception(char* out, size_t capacity) {
  if (capacity == 0) return;
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) {
    std::snprintf(out, capacity, "none (std::terminate was called without one)");
    return;
  }
  int status = -1;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  char name[200];
  std::snprintf(name, sizeof name, "%s", status == 0 && demangled ? demangled : type->name());
  std::free(demangled);

  char text[kExceptionTextMax];
  bool standard = false;
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    copy_printable(text, sizeof text, e.what());
    standard = true;
  } catch (...) {
  }
  if (standard)
    std::snprintf(out, capacity, "%s, what(): \"%s\"", name, text);
  else
    std::snprintf(out, capacity, "%s (not a std::exception: no text)", name);
}

}  // namespace zarn::platform
