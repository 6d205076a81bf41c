#include "host/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarn {

namespace {

bool parse_u64(const char* text, uint64_t* out) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char** v) {
      if (i + 1 >= argc) {
        *error = "missing value after " + arg;
        return false;
      }
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    uint64_t n = 0;
    if (arg == "--disc" || arg == "--dol" || arg == "--trace" || arg == "--rel-test" || arg == "--clock") {
      if (!value(&v)) return false;
      if (arg == "--disc") out->disc = v;
      if (arg == "--dol") out->dol = v;
      if (arg == "--trace") out->trace = v;
      if (arg == "--rel-test") out->rel_test = v;
      if (arg == "--clock") out->cycle_clock = std::strcmp(v, "cycles") == 0;
    } else if (arg == "--max-blocks" || arg == "--trace-limit" || arg == "--io-log" || arg == "--rel-test-warmup") {
      if (!value(&v)) return false;
      if (!parse_u64(v, &n)) {
        *error = "bad number for " + arg + ": " + v;
        return false;
      }
      if (arg == "--max-blocks") out->max_blocks = n;
      if (arg == "--trace-limit") out->trace_limit = n;
      if (arg == "--io-log") out->io_log = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
      if (arg == "--rel-test-warmup") out->rel_test_warmup = n;
    } else if (arg == "--max-seconds") {
      if (!value(&v)) return false;
      char* end = nullptr;
      out->max_seconds = std::strtod(v, &end);
      if (end == v || *end) {
        *error = "bad number for " + arg + ": " + v;
        return false;
      }
    } else if (arg == "--stop-on-io") {
      out->stop_on_io = true;
    } else if (arg == "--stop-on-exception") {
      out->stop_on_exception = true;
    } else if (arg == "--stop-on-fault") {
      out->stop_on_fault = true;
    } else if (arg == "--hle-trace") {
      out->hle_trace = true;
    } else {
      std::fprintf(stderr, "zarn: unknown option %s ignored\n", arg.c_str());
    }
  }
  return true;
}

}  // namespace zarn
