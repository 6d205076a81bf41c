// Host call stacks: unwinding a thread from its saved registers (libunwind, with every memory
// read made safe and, for a parked thread, served from the copy of its stack), host addresses
// named by module and offset, and function names from the ELF symbol tables (libdw). Nothing
// here waits for the dynamic loader's lock (dladdr, dl_iterate_phdr): the frame descriptions
// are found through the report's module list (crash_state.h), which must be current. The
// unwinder's address space is made once at installation; unwinding then allocates nothing.
// Reporter thread only.
#pragma once
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace zarn::platform {

class ReportText;
struct CrashHandlerState;

// The registers to start from and, when the stack was copied, where reads of the original
// range [copy_source, copy_source + copy_length) are served from.
struct UnwindInput {
  const ucontext_t* context = nullptr;
  uint64_t copy_source = 0;
  size_t copy_length = 0;
  const uint8_t* copy = nullptr;
};

// Once, at installation; false when libunwind refused (unwinds then give the first frame only).
bool init_unwinder();
// Up to `max` return addresses, the context's instruction pointer first. The walk stops at an
// instruction pointer of 0, when the stack pointer leaves the copy (for a copied stack), or
// when no caller can be found.
size_t unwind_frames(const UnwindInput& in, uint64_t* frames, size_t max);

// The "== Host call stack" section's lines for `frames`: location and, where the symbol tables
// know it, the function and the offset into it.
void write_symbolized_frames(ReportText& text, const CrashHandlerState& s, const uint64_t* frames, size_t count);

}  // namespace zarn::platform
