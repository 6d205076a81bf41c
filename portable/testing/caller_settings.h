// Test support, header only: the ZARN_ settings that the shell running the tests left in their
// environment, which a program a test starts must never inherit. A user folder, a capture
// folder, a stop frame or a trace set there would steer the program (and fail the test) as it
// would a player's launch. Kept are only the variables ctest itself sets for the tests: the
// build's folders and the WebGPU library it found. A test that means the program to have a
// ZARN_ setting sets it itself, after these are cleared. For tests only; not thread-safe
// (the environment never is).
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::testing {

// Set by ctest for the tests that need them (cmake/zarn.cmake, host/CMakeLists.txt).
inline bool is_build_setting(std::string_view name) {
  return name == "ZARN_SOURCE_DIR" || name == "ZARN_BINARY_DIR" || name == "ZARN_DAWN_LIBRARY";
}

// Whether the environment entry "NAME=value" is one of them.
inline bool is_caller_setting(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  return name.rfind("ZARN_", 0) == 0 && !is_build_setting(name);
}

// The names of the ones in this process's environment.
inline std::vector<std::string> caller_settings() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (is_caller_setting(text)) names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

// The env(1) words that unset each of them ("-u ZARN_USER_DIR "), for a command line whose own
// NAME=value words follow.
inline std::string unset_caller_settings_words() {
  std::string words;
  for (const std::string& name : caller_settings()) {
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    words += "-u " + quoted + "' ";
  }
  return words;
}

// This process's environment without them, for a program started with execve. Made before the
// fork: the child of a test process only calls execve.
class EnvironmentWithoutCallerSettings {
 public:
  EnvironmentWithoutCallerSettings() {
    for (char** entry = environ; entry && *entry; ++entry)
      if (!is_caller_setting(*entry)) entries_.emplace_back(*entry);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  EnvironmentWithoutCallerSettings(const EnvironmentWithoutCallerSettings&) = delete;
  EnvironmentWithoutCallerSettings& operator=(const EnvironmentWithoutCallerSettings&) = delete;
  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Removes them from this process's environment for its own life, for a program run inside the
// test process, and puts them back after. Make it before the test sets its own ZARN_ settings.
class WithoutCallerSettings {
 public:
  WithoutCallerSettings() {
    for (const std::string& name : caller_settings()) {
      saved_.emplace_back(name, std::getenv(name.c_str()));
      unsetenv(name.c_str());
    }
  }
  ~WithoutCallerSettings() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  WithoutCallerSettings(const WithoutCallerSettings&) = delete;
  WithoutCallerSettings& operator=(const WithoutCallerSettings&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace zarn::testing
