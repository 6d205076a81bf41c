// Test support: runs a program through the shell, headless and with the variables that would
// steer a player's launch removed, and returns its exit code and both output streams. For the
// host tests only.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portable/byte_order.h"
#include "portable/testing/caller_settings.h"

namespace zarn::testing {

struct Outcome {
  int code = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> bytes_of(const std::filesystem::path& path) {
  const std::string s = slurp(path.string());
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The big-endian word at `at` of a file's bytes (a save's fields); 0, and a failure of the test,
// when the bytes end before it.
inline uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
  if (bytes.size() < 4 || at > bytes.size() - 4) {
    ADD_FAILURE() << "no word at byte " << at << " of " << bytes.size();
    return 0;
  }
  return zarn::portable::load_be32(bytes.data() + at);
}

// The text's lines, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` that begin with `prefix`, without their line feeds.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// What the test title printed: from its first line to the stop line (the native reports
// follow); "" when it did not start. The busy-wait line that the end of the game prints before
// the stop line, when the recogniser ran, is not the title's and is left out.
inline std::string title_output(const std::string& out) {
  const size_t at = out.find("ZTTE01 test title: start\n");
  if (at == std::string::npos) return std::string();
  const size_t stop = out.find("\nStop: ", at);
  const size_t end = stop == std::string::npos ? std::string::npos : out.find('\n', stop + 1);
  std::string text = out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  const size_t busy = text.find("\ngame busy waits: ");
  if (busy != std::string::npos) text.erase(busy + 1, text.find('\n', busy + 1) - busy);
  return text;
}

// The variable's value, "" when unset.
inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A variable that ctest sets for the test (the build's paths): its value, and a failure of the
// test when it is unset.
inline std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set (run the test through ctest)";
  return value ? value : "";
}

// `s` as one word of a shell command line.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command that runs the test title of the build on the cycle clock, ended after
// `limit_seconds` (exit 124) should it hang, with `args` after its own.
inline std::string title_on_cycle_clock(int limit_seconds, const std::string& args = "") {
  return "timeout " + std::to_string(limit_seconds) + " " + quote(required_env("TAMBLIN")) + " --disc " +
         quote(required_env("TITLE_DISC")) + " --clock cycles" + (args.empty() ? "" : " " + args);
}

// Expects each of `parts` in `text`, each after the one before it.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ": " << part << "\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
}

// How often `part` occurs in `text`.
inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Runs a shell command line that sends its streams to the files `out` and `err`, and collects
// its exit code and both streams.
inline Outcome run_shell(const std::string& line, const std::string& out, const std::string& err) {
  int status = std::system(line.c_str());
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The settings of a run without a display: the null graphics backend (reachable with
// ZARN_TEST_ALL_BACKENDS) on SDL's offscreen video driver, no setup menu, and the user and data
// folders inside `tmp`, so that nothing reaches the real home. Later words of `env` override them.
inline std::string headless_settings(const std::string& tmp) {
  return "ZARN_TEST_ALL_BACKENDS=1 ZARN_BACKEND=null SDL_VIDEODRIVER=offscreen ZARN_SETUP_MENU=0 XDG_DATA_HOME=" +
         quote(tmp + "/xdg") + " ZARN_DATA_DIR=" + quote(tmp + "/data") + " ";
}

// The sanitizer settings of the test reach the program it runs (whose sanitizer build keeps
// every library loaded, so that the leak check names them: cmake/keep_libraries_loaded.cc).
// The words before a command that run it bound by file permissions, which root passes over: as
// root, root without the capabilities that override them (it still owns and reaches the build
// tree, which may be readable by its owner alone, as in a clone under a private temporary
// folder); else nothing.
inline std::string bound_by_permissions() {
  return geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
}

inline std::string sanitizer_settings() {
  std::string words;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (!env(name).empty()) words += std::string(name) + "=" + quote(env(name)) + " ";
  return words;
}

// The fixed clock of a clean run (ZARN_RTC): 2020-01-01 00:00, in seconds since 2000.
inline constexpr uint32_t kCleanRunRtc = 631152000;
inline std::string clean_run_rtc_setting() { return "ZARN_RTC=" + std::to_string(kCleanRunRtc); }

// Runs a shell command with only PATH, a home and a cache folder in `scratch` (Mesa finds its
// shader cache from the user's entry, not HOME, unless a cache folder is set), the WebGPU library
// the platform layer loads, the sanitizer and headless settings and the given variables
// (NAME='value' words) in its environment, so that nothing of the caller's (a user folder, a
// trace, a card setting) reaches the programs; fatal errors are logged, not shown, the clock
// starts at a fixed date and SDL plays into its dummy driver. The streams go through files in
// `scratch`.
inline Outcome run_clean(const std::string& vars, const std::string& command, const std::string& scratch) {
  const std::string out = scratch + "/stdout.txt", err = scratch + "/stderr.txt";
  const std::string line = "env -i PATH=" + quote(env("PATH")) + " HOME=" + quote(scratch + "/home") +
                           " XDG_CACHE_HOME=" + quote(scratch + "/cache") +
                           " ZARN_DAWN_LIBRARY=" + quote(env("ZARN_DAWN_LIBRARY")) +
                           " ZARN_FATAL_DIALOG=log " + clean_run_rtc_setting() + " SDL_AUDIODRIVER=dummy " +
                           sanitizer_settings() +
                           headless_settings(scratch) + vars +
                           " " + command + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  return run_shell(line, out, err);
}

// Runs the program headless (see above) with ZARN_FATAL_DIALOG=log. `env` holds extra
// NAME='value' words; `args` is appended to the quoted program path. The streams go through
// files in `tmp`. No ZARN_ setting of the shell that runs the tests reaches the program
// (caller_settings.h), and SDL plays into its dummy driver (never the speakers of the machine
// running the tests) unless `env` says otherwise. With `cwd` the program runs in that folder.
inline Outcome run_program(const std::string& program, const std::string& args, const std::string& tmp,
                           const std::string& env = "", const std::string& cwd = "") {
  std::string out = tmp + "/out.txt", err = tmp + "/err.txt";
  std::string command = (cwd.empty() ? "" : "cd '" + cwd + "' && ") + "env " + unset_caller_settings_words() +
                        "SDL_AUDIODRIVER=dummy ZARN_FATAL_DIALOG=log " +
                        sanitizer_settings() + headless_settings(tmp) + env + " '" + program + "' " + args + " >'" +
                        out + "' 2>'" + err + "'";
  return run_shell(command, out, err);
}

}  // namespace zarn::testing
