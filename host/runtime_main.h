// The runtime main: parses the command line, finds and checks the game files, builds the CPU
// context, loads the game, registers the natives, connects the host (window, setup menu,
// hooks), runs the game loop to its stop and tears everything down again. Returns the process
// exit code: 0 for a block limit, time limit or stop request (and for --help), 2 for any other
// stop, 1 for a start-up failure (most of which end in the fatal-error routine instead; a closed
// setup menu ends the process with 0 from inside the connect). Main thread, once per process.
#pragma once

struct CpuContext;

namespace zarn::platform {

// What the entry point hands over; constant.
struct LaunchInfo {
  const char* display_name;                     // "Tamblin!"; null: the build's game name
  void (*after_registration)(CpuContext* ctx);  // once all natives are registered; may be null
};

}  // namespace zarn::platform

namespace zarn {

int runtime_main(int argc, char** argv, const platform::LaunchInfo* launch);

}  // namespace zarn
