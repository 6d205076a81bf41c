// The runtime main: parses the command line, finds and checks the game files, builds the CPU
// context, loads the game, registers the natives and runs the run loop to its stop. Returns
// the process exit code: 0 for a block limit, time limit or stop request, 2 for any other
// stop, 1 for a start-up failure (most of which end in the fatal-error routine instead).
#pragma once

struct CpuContext;

namespace zarn {

struct HostRecord {
  const char* display_name;              // "Tamblin!"; null: the build's game name
  void (*after_natives)(CpuContext* ctx);  // called once all natives are registered; may be null
};

int runtime_main(int argc, char** argv, const HostRecord* host);

}  // namespace zarn
