#include "runtime/log/fatal_line.h"

#include <cstdio>

namespace zarn {
namespace {

// collapse_newlines stops once the text holds this many bytes, so it stays below 4096.
constexpr size_t kCollapsedStop = 4094;

}  // namespace

std::string collapse_newlines(const char* text) {
  std::string out;
  bool pending_blank = false;  // a run seen after some text: a blank unless the text ends there
  for (const char* p = text ? text : ""; *p && out.size() < kCollapsedStop; ++p) {
    if (*p == '\r' || *p == '\n') {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      pending_blank = false;
      if (out.size() >= kCollapsedStop) break;
    }
    out += *p;
  }
  return out;
}

std::string print_fatal_error_line(const char* title, const char* text) {
  std::string flat = collapse_newlines(text);
  std::fprintf(stderr, "zarn: fatal error: %s: %s\n", title ? title : "Error", flat.c_str());
  return flat;
}

}  // namespace zarn
