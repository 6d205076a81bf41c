// The command line of tamblin: the run options with their defaults, the parser and the usage
// text. Arguments are compared exactly; a value option takes the next argument and is unknown
// without one; flags never take one; repeated options keep the last value, except --dump, which
// accumulates (at most 8). A malformed number is refused like a malformed --dump, and so is an
// empty folder or file name, and a file path too long for the system (the disc root is checked
// with the files in it, once it is chosen). A path is used as its bytes stand; every argument a
// line shows is escaped (printable_text). Main thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

inline constexpr size_t kMaxDumps = 8;
// Exit codes of the runtime main.
inline constexpr int kExitNormal = 0;      // block or time limit, stop request, closed setup menu, --help
inline constexpr int kExitStartup = 1;     // a start-up failure or a refused command line
inline constexpr int kExitGameStopped = 2; // every other stop reason

struct MemoryDump {
  uint32_t address = 0, length = 0;
};

struct Options {
  std::string disc;           // empty: found next to the executable or the build's default
  std::string dol;            // empty: sys/main.dol under the disc root
  uint64_t max_blocks = 0;    // 0: no limit
  double max_seconds = 0;     // 0: no limit
  std::string trace;
  uint64_t trace_limit = 1000000;
  bool stop_on_io = false, stop_on_exception = false, stop_on_fault = false;
  uint32_t io_log = 32;
  bool cycle_clock = false;
  std::vector<MemoryDump> dumps;
  bool hle_trace = false;
  bool profile = false;
  double profile_period = 0;
  uint64_t profile_from_ticks = 0;
  bool host_profile = false;
  std::string guest_log;
  std::string rel_test;
  uint64_t rel_test_warmup = 30000;
  std::string hw_count;       // starts as ZARN_HW_COUNT_FILE
  const char* hw_count_source = "--hw-count";  // what set hw_count, for its lines
  int console_request = -1;   // -1 not given, 0 --no-console, 1 --console
  std::optional<std::string> backend;
};

// Parses argv into `options` (which holds the defaults). Returns -1 when the run goes on, else
// the exit code after the messages: 0 after the usage for --help, 1 after an error on `err`
// (an unknown option also prints the usage on `out`).
int parse_command_line(int argc, char** argv, Options* options, FILE* out, FILE* err);
void print_usage(FILE* out, const char* program);

}  // namespace zarn
