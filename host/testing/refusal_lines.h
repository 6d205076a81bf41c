// Test support, header only: the lines of a run's log that say a file or folder could not be
// used ("unreadable", "not writable", "cannot", "failed", ...) without the system's reason for
// it, which every such line must give.
#pragma once
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/run_program.h"

namespace zarn::testing {

// The words of a line that says a file or folder could not be used.
inline constexpr const char* kRefusalWords[] = {"unreadable", "not readable", "not writable",
                                                "cannot",     "could not",    "failed"};

// Whether `line` holds the text of one of the system's errors ("Permission denied").
inline bool gives_system_reason(const std::string& line) {
  for (int code = 1; code < 134; ++code) {
    const std::string text = std::strerror(code);
    if (text.rfind("Unknown error", 0) != 0 && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Lines in a library's own words, whose reason is the library's: an SDL input subsystem that
// does not start, and Dawn's adapter request, which at a low open-file limit fails as "No
// supported adapters" (the backend's line after it names the limit).
inline constexpr const char* kLibraryWords[] = {"SDL input subsystems could not start (", ": No supported adapters"};

// The lines of `log` that say something could not be used without the system's reason.
inline std::vector<std::string> unexplained_refusals(const std::string& log) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(log)) {
    std::string words = line;
    for (char& c : words) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool refusal = false, library = false;
    for (const char* word : kRefusalWords) refusal |= words.find(word) != std::string::npos;
    for (const char* text : kLibraryWords) library |= line.find(text) != std::string::npos;
    if (refusal && !library && !gives_system_reason(line)) found.push_back(line);
  }
  return found;
}

}  // namespace zarn::testing
