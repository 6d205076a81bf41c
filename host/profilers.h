// Where the host's time goes while the game runs. The instrumented profile (--profile) reads the
// run loop's own time accounting per kind of work: a periodic line on stderr every
// --profile-period seconds and a report at the end. The sampling profile (--host-profile)
// needs no instrumentation: a sampler thread signals the game thread about every millisecond,
// the signal handler records the interrupted instruction address in a fixed hash table, and
// at the end the samples are named by module and symbol (the ELF symbol tables through libdw),
// grouped into categories and printed with the busiest functions and every thread's CPU time.
// The profile line and report run on the main thread; the sampler's table is written only by
// the handler on the game thread and read after the sampler stopped.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct CpuContext;
struct Dwfl;

namespace zarn::platform {

// The counters of the previous periodic line; the runtime main owns one per run and points
// the context's profile snapshot at it.
struct ProfileSnapshot {
  uint64_t code = 0, host_call = 0, mmio = 0, timer = 0, clock = 0, mmio_in_code = 0;
  uint64_t blocks = 0, delegated = 0;
  uint64_t ticks = 0;  // time-stamp counter of the previous line; 0: none yet
};

// The run loop's periodic hook (every 1024 blocks once the next-line time is reached).
void profile_periodic_line(CpuContext* ctx, uint64_t tsc_now);
// The end report; `run_seconds` is the host time of the game loop. With `frames` 0 no per-frame
// figure is printed.
void profile_report(CpuContext* ctx, FILE* out, double run_seconds, uint64_t frames);

// The sampler's table size (slots of address and count).
inline constexpr uint32_t kSamplerSlots = 1u << 20;

// On the game thread, right before the run loop; nothing when it already runs.
void host_sampler_start();
// Right after the run loop: stops the sampler and prints its report on `out`.
void host_sampler_stop(FILE* out);
// One sample (the signal handler's; tests call it directly on a started table).
void host_sampler_record(uint64_t address);
// The category of a sample from its module (is it the executable, and its file name) and its
// symbol as the namer below gives it: demangled, with its parameter list ("dispatch(CpuContext*,
// RunLimits const*)"); the rules that name a function compare the name without that list.
const char* host_sampler_category(bool in_executable, std::string_view module, std::string_view symbol);

// Where a sampled address lies: the module's file name and the demangled symbol ("?" for
// either when unknown), and whether the module is the executable.
struct SampleSource {
  std::string module = "?", symbol = "?";
  bool in_executable = false;
};

// Names addresses of this process from the ELF symbol tables of its modules (libdw), as the
// sampler's report does; the module list is read once, when it is made.
class SampleNamer {
 public:
  SampleNamer();
  ~SampleNamer();
  SampleNamer(const SampleNamer&) = delete;
  SampleNamer& operator=(const SampleNamer&) = delete;
  SampleSource name(uint64_t address) const;

 private:
  Dwfl* dwfl_ = nullptr;
  std::string executable_;
};

}  // namespace zarn::platform
