// The extractor's one error path and its stdout line protocol. Every failure of every step
// goes through `fail`, which unwinds to the program's entry as a `Failure`; the entry prints
// "ERROR <code> <message>" on stdout, "ostrum: <message>" on stderr, and exits with the code.
// Single-threaded program: nothing here is synchronised.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "portable/node_table.h"

namespace ostrum {

inline constexpr const char* kVersion = "1.0";

// ostrum's exit codes (--help lists them).
enum class Exit : int {
  ok = 0,
  usage = 2,              // the command line, the game TOML or the hashes file
  read_error = 3,         // the image cannot be opened or read
  not_gamecube = 4,       // not an uncompressed GameCube disc image
  unknown_image = 5,      // not among the accepted images, or another game's
  inconsistent_data = 6,  // tables of the image that contradict themselves (and out of memory)
  write_error = 7,        // the output folder or a file in it
  manifest_in_plan = 8,   // --manifest names a file or folder that the extraction writes
};

struct Failure {
  Exit code;
  std::string message;
};

[[noreturn]] void fail(Exit code, const std::string& message);

// Prints the two lines of a failure (stdout protocol line, then stderr).
void report_failure(const Failure& failure);

// One protocol line on stdout, flushed at once. Control bytes and bytes that are not UTF-8 show
// escaped (\xNN), on stdout and in the stderr line alike, so that a name from outside can never
// split a step over two lines; names that are UTF-8 without control bytes stand as they are.
void print_line(std::string_view text);

// Tests collect the protocol lines instead of printing them (nullptr: back to stdout).
void capture_lines(std::vector<std::string>* lines);

// "0x" + upper-case hexadecimal without leading zeros ("0x0" for 0).
using zarn::portable::hex_text;

// A byte counter that prints "PROGRESS <label> <done> <total>" whenever the whole
// percentage changes (the first call always prints).
class Progress {
 public:
  Progress(std::string label, uint64_t total) : label_(std::move(label)), total_(total) {}
  void advance(uint64_t bytes);

 private:
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  int32_t last_percent_ = -1;
};

}  // namespace ostrum
