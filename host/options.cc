/*
 * Turns the command line into the fields of an Options and prints the usage text. The arguments
 * are walked once from left to right; values go through small strict parsers that report failure
 * by returning false, and each accepted one is written straight into the caller's Options. The
 * result is either kRun or the exit code to end with, its message already printed. Fields set
 * before a refused argument stay set, so the Options are complete after kRun alone. An option with
 * a value has to be kept in step by hand in the usage table, kValueOptions and the code that
 * stores it.
 */
#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/backend_choice.h"
#include "portable/printable_text.h"
#include "runtime/cpu/ppc_state.h"
#include "runtime/log/setting_path.h"

namespace zarn {
namespace {

// Means "go on with the run". It is negative so that it cannot be taken for a process exit code, 0
// included.
constexpr int kRun = -1;
// With the two blanks printed before the option, descriptions start at column 2 + 20 = 22;
// kContinuation has to keep that same width or wrapped lines lose their alignment.
constexpr int kOptionColumn = 20;
constexpr double kLongestProfilePeriod = 365.0 * 24 * 3600;
constexpr const char* kContinuation = "                      ";  // 22 blanks

// One row of the usage text. It holds bare pointers, so a description built at run time must
// outlive the table.
struct UsageLine {
  const char* option;
  const char* description;  // continuation lines separated by '\n'
};

// "auto or vulkan": the names a player may give in this build.
std::string backend_choices() {
  const std::string names = platform::offered_backend_names(", ");
  // Swaps the last separator for " or ": "a, b, c" gives "a, b or c", the + 2 skipping the comma
  // and its blank. A single name has no separator and is returned as it is.
  const size_t last = names.rfind(", ");
  return last == std::string::npos ? names : names.substr(0, last) + " or " + names.substr(last + 2);
}

// Reads a whole string as a count of at most max; base 0 takes the base from the prefix, so "0x10"
// is 16 and "010" is 8. On failure *out is left untouched.
bool parse_unsigned(const char* text, uint64_t max, uint64_t* out) {
  // strtoull accepts a sign and leading blanks; a count never has either.
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ' || *text == '\t') return false;
  // strtoull reports overflow through errno but does not clear it on success, so an older error
  // would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  // A nonzero *end means trailing text: "12x" stops at the x and is refused rather than read as
  // 12.
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// Same contract as parse_unsigned, for a finite number of seconds; zero and fractions are
// accepted.
bool parse_seconds(const char* text, double* out) {
  if (!text || !*text || *text == ' ' || *text == '\t') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod also reads "inf" and "nan" without an error, hence the finite test.
  if (errno || *end || !std::isfinite(v) || v < 0) return false;
  *out = v;
  return true;
}

// The run option that a file option names, or null.
std::string* file_option(Options* o, std::string_view arg) {
  // The result points into *o: the caller stores through it and compares it with a field's address
  // to tell which option it was.
  if (arg == "--dol") return &o->dol;
  if (arg == "--trace") return &o->trace;
  if (arg == "--guest-log") return &o->guest_log;
  if (arg == "--rel-test") return &o->rel_test;
  if (arg == "--hw-count") return &o->hw_count;
  return nullptr;
}

// ADDR in hexadecimal directly followed by ':', then LEN with the automatic base.
bool parse_dump(const char* text, MemoryDump* out) {
  // strtoull would skip blanks and take a sign, so the first character must be a digit. The cast
  // matters because isxdigit is undefined for a negative char.
  if (!std::isxdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long address = std::strtoull(text, &end, 16);
  // For "80000C00:0x40" the base 16 read stops at the colon with 0x80000C00, and the rest gives a
  // length of 64. A missing length is refused by parse_unsigned as an empty string.
  if (errno || *end != ':' || address > UINT32_MAX) return false;
  uint64_t length = 0;
  if (!parse_unsigned(end + 1, UINT32_MAX, &length)) return false;
  *out = {uint32_t(address), uint32_t(length)};
  return true;
}

}  // namespace

void print_usage(FILE* out, const char* program) {
  // Kept in a named string because the table below holds its c_str() until the last row is
  // printed.
  const std::string backend = "graphics backend for this launch: " + backend_choices() +
                              " (also ZARN_BACKEND;\ndefault: the setup menu's choice, saved in game_config.ini, "
                              "else auto). An unknown or\nunavailable name gives auto; a backend that fails to start "
                              "falls back to auto";
  const UsageLine lines[] = {
      {"--disc DIR",
       "root of the extracted disc (default: the folder disc next to the executable if it\nholds sys/main.dol, "
       "otherwise the one used for the build)"},
      {"--dol FILE", "DOL to load (default: DIR/sys/main.dol)"},
      {"--max-blocks N", "stop after N executed blocks"},
      {"--max-seconds S", "stop after S seconds"},
      {"--trace FILE", "write 'pc lr r1' at each block"},
      {"--trace-limit N", "maximum number of trace lines (default 1000000)"},
      {"--stop-on-io", "stop at the first unhandled hardware access"},
      {"--io-log N", "number of unhandled accesses displayed (default 32)"},
      {"--stop-on-exception", "stop at the first synchronous exception (sc included)"},
      {"--stop-on-fault", "stop at the first program, DSI or alignment exception"},
      {"--clock real|cycles",
       "time base: real (default), guest cycles held back to real time at each video field\n"
       "(ZARN_PACING=throttle; any other ZARN_PACING: the host clock), or cycles, guest cycles\n"
       "as fast as the host can run them (deterministic)"},
      {"--dump ADDR:LEN", "print guest memory when stopping (repeatable, at most 8)"},
      {"--hle-trace", "HLE log (recognized functions, replacements, linked RELs)"},
      {"--profile", "measure host time per category (code, MMIO, clock, host_call...)"},
      {"--profile-period S", "with --profile: one profile line every S seconds (stderr)"},
      {"--profile-from S", "with --profile: sample the guest pc only after S guest seconds"},
      {"--host-profile", "sample the game thread on the host side (build in RelWithDebInfo)"},
      {"--guest-log FILE", "copy the game's output (OSReport, printf) to a file"},
      {"--rel-test FILE", "diagnostic: link then unlink this .rel with the game's OSLink/OSUnlink"},
      {"--rel-test-warmup N", "blocks executed before the REL test (default 30000)"},
      {"--hw-count FILE", "write the hardware access counter as JSON (also ZARN_HW_COUNT_FILE)"},
      {"--console",
       "send the game's captured output to the terminal it was started from, for this\nlaunch; the setup menu's "
       "\"Show console\" box starts checked"},
      {"--no-console", "drop the game's captured output for this launch; the box starts unchecked"},
      {"--backend NAME", backend.c_str()},
  };
  std::fprintf(out, "Usage: %s [options]\n", printable_text(program ? program : "tamblin").c_str());
  for (const UsageLine& line : lines) {
    std::string_view text = line.description;
    size_t cut = text.find('\n');
    // The view is not terminated at the line break, so the precision in %.*s is what ends the
    // line; with no break left, substr(0, npos) is the whole rest.
    std::fprintf(out, "  %-*s%.*s\n", kOptionColumn, line.option, int(text.substr(0, cut).size()), text.data());
    while (cut != std::string_view::npos) {
      text = text.substr(cut + 1);
      cut = text.find('\n');
      std::fprintf(out, "%s%.*s\n", kContinuation, int(text.substr(0, cut).size()), text.data());
    }
  }
}

int parse_command_line(int argc, char** argv, Options* o, FILE* out, FILE* err) {
  // With argc 0, argv[0] is null, so a fixed name stands in.
  const char* program = argc > 0 ? argv[0] : "tamblin";
  // Every argument a line shows is escaped: a line feed in it would forge a line, ESC and the C1
  // bytes would drive the terminal.
  auto unknown = [&](const char* arg) {
    // Also reached by a known option that lacks its value as the last argument.
    std::fprintf(err, "Unknown option: %s\n", printable_text(arg).c_str());
    print_usage(out, program);
    return kExitStartup;
  };
  auto refuse = [&](const char* option, const char* form) {
    std::fprintf(err, "%s expects %s\n", option, form);
    return kExitStartup;
  };
  constexpr const char* kCount = "an unsigned integer (decimal, 0x hexadecimal or 0 octal)";
  constexpr const char* kSeconds = "a number of seconds (decimal, e.g. 1.5)";
  constexpr const char* kPeriod = "a number of seconds (decimal, e.g. 1.5) of at most a year";
  // An empty name is no folder or file: refused, never taken as "not given".
  auto refuse_empty = [&](const char* option, const char* what) {
    std::fprintf(err, "%s expects %s: an empty value is refused\n", option, what);
    return kExitStartup;
  };
  // A path the system cannot take is refused now, not found missing once the game loads.
  auto refuse_path = [&](const char* option, const char* path, const std::string& problem) {
    std::fprintf(err, "%s: \"%s\" %s\n", option, printable_text(path).c_str(), problem.c_str());
    return kExitStartup;
  };
  // A repeated option overwrites its earlier value, so the last one wins; --dump adds to a list
  // instead.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Flags first: they never take a value, so they are known even as the last argument.
    if (arg == "--help" || arg == "-h") {
      // Ends the parse at once: arguments after --help are not looked at, while a bad one before
      // it has already been refused.
      print_usage(out, program);
      return kExitNormal;
    }
    if (arg == "--stop-on-io") { o->stop_on_io = true; continue; }
    if (arg == "--stop-on-exception") { o->stop_on_exception = true; continue; }
    if (arg == "--stop-on-fault") { o->stop_on_fault = true; continue; }
    if (arg == "--hle-trace") { o->hle_trace = true; continue; }
    if (arg == "--profile") { o->profile = true; continue; }
    if (arg == "--host-profile") { o->host_profile = true; continue; }
    if (arg == "--console") { o->console_request = 1; continue; }
    if (arg == "--no-console") { o->console_request = 0; continue; }

    // A name listed here without a branch below would be swallowed together with its value,
    // silently; a branch whose name is missing here is never reached.
    static constexpr std::string_view kValueOptions[] = {
        "--disc", "--dol", "--max-blocks", "--max-seconds", "--trace", "--trace-limit", "--io-log", "--clock",
        "--dump", "--profile-period", "--profile-from", "--guest-log", "--rel-test", "--rel-test-warmup",
        "--hw-count", "--backend"};
    bool value_option = false;
    for (std::string_view name : kValueOptions) value_option = value_option || arg == name;
    if (!value_option || i + 1 >= argc) return unknown(argv[i]);
    // From here on argv[i] is the value and argv[i - 1] the option. The value is taken whatever it
    // looks like: "--trace --profile" names a trace file "--profile".
    const char* v = argv[++i];
    uint64_t n = 0;
    double s = 0;
    const bool empty = *v == 0;
    if (arg == "--disc") {
      if (empty) return refuse_empty("--disc", "the folder of the extracted disc");
      o->disc = v;
    } else if (std::string* file = file_option(o, arg)) {
      if (empty) return refuse_empty(argv[i - 1], "a file");
      if (const std::string problem = path_length_problem(v); !problem.empty())
        return refuse_path(argv[i - 1], v, problem);
      *file = v;
      // Records which setting gave the name, as ZARN_HW_COUNT_FILE can give it too.
      if (file == &o->hw_count) o->hw_count_source = "--hw-count";
    } else if (arg == "--backend") {
      // Stored unchecked, even when empty: an unknown name is no error here but gives auto, as the
      // usage text says.
      o->backend = v;
    } else if (arg == "--clock") {
      if (std::strcmp(v, "cycles") != 0 && std::strcmp(v, "real") != 0) {
        std::fprintf(err, "Unknown clock: %s (real or cycles)\n", printable_text(v).c_str());
        return kExitStartup;
      }
      o->cycle_clock = std::strcmp(v, "cycles") == 0;
    } else if (arg == "--dump") {
      MemoryDump dump;
      // The limit is tested first, so one dump too many is refused even when well formed; the
      // message covers both cases.
      if (o->dumps.size() >= kMaxDumps || !parse_dump(v, &dump))
        return refuse("--dump", "HEX_ADDRESS:LENGTH (e.g. 80000C00:0x40), at most 8");
      o->dumps.push_back(dump);
    } else if (arg == "--max-blocks" || arg == "--trace-limit" || arg == "--rel-test-warmup") {
      // The maximum is the type's own, so overflow is caught by errno. The conditional below picks
      // the field to assign to, which requires the three fields to share one type.
      if (!parse_unsigned(v, UINT64_MAX, &n)) return refuse(argv[i - 1], kCount);
      (arg == "--max-blocks" ? o->max_blocks : arg == "--trace-limit" ? o->trace_limit : o->rel_test_warmup) = n;
    } else if (arg == "--io-log") {
      if (!parse_unsigned(v, UINT32_MAX, &n))
        return refuse("--io-log", "an unsigned 32-bit integer (decimal, 0x hexadecimal or 0 octal)");
      o->io_log = uint32_t(n);
    } else if (arg == "--max-seconds") {
      if (!parse_seconds(v, &s)) return refuse("--max-seconds", kSeconds);
      o->max_seconds = s;
    } else if (arg == "--profile-period") {
      if (!parse_seconds(v, &s)) return refuse("--profile-period", kSeconds);
      // Held as host counter ticks: beyond a year the period would no longer fit them.
      if (s > kLongestProfilePeriod) return refuse("--profile-period", kPeriod);
      o->profile_period = s;
      // Asking for a period or a start turns profiling on, without --profile and in either order.
      o->profile = true;
    } else if (arg == "--profile-from") {
      // Beyond 2^64 ticks (about 14,000 years) the start is no longer a count of ticks.
      if (!parse_seconds(v, &s) || s * double(kTicksPerSecond) >= 0x1p64) return refuse("--profile-from", kSeconds);
      // The bound above also keeps this cast defined, since a double of 2^64 or more does not fit
      // uint64_t; the fraction of a tick is dropped.
      o->profile_from_ticks = uint64_t(s * double(kTicksPerSecond));
      o->profile = true;
    }
  }
  return kRun;
}

}  // namespace zarn
