// The command-line options of the runtime main.
#pragma once
#include <cstdint>
#include <string>

namespace zarn {

struct Options {
  std::string disc, dol, trace, rel_test;
  uint64_t max_blocks = 0;
  double max_seconds = 0;
  uint64_t trace_limit = 1000000;
  uint32_t io_log = 32;
  uint64_t rel_test_warmup = 30000;
  bool stop_on_io = false, stop_on_exception = false, stop_on_fault = false;
  bool hle_trace = false;
  bool cycle_clock = false;
};

// False with `error` set for a missing or malformed value; unknown options are reported and
// skipped.
bool parse_options(int argc, char** argv, Options* out, std::string* error);

}  // namespace zarn
