// The start-up order of the native subsystems' registrations, written once (registration.cc):
// native interrupts, threads and scheduler, alarms, OS system functions, DVD, PAD and SI,
// ARAM, AI and DSP, VI, caches, CARD, GX. The program links registration.cc; the runtime
// main's tests link fixture_registration.cc, whose fixture game has no SDK to replace. Before
// the steps, in both, the runtime main scans the DOL and installs the OS output natives
// (OSReport and kin, OSLink, ZARN_FORCE_ARG). Main thread, start-up only.
#pragma once
#include <cstdio>
#include <span>

struct CpuContext;

namespace zarn::host {

// One step: `listed` names it in the "subsystems" line (the native OS's own steps are not
// listed); false from `run` means the game cannot run.
struct RegistrationStep {
  const char* listed;
  bool (*run)(CpuContext* ctx, const char* disc_root);
};
std::span<const RegistrationStep> native_registration_steps();

// Runs the steps in order on a context with NativeState attached; the DVD natives open the
// disc image under `disc_root`. Logs "subsystems: ..." first. False when the game cannot run
// (the native OS could not locate the scheduler's variables): start-up then ends with exit
// code 2 and the later steps are skipped.
bool register_native_subsystems(CpuContext* ctx, const char* disc_root);
// The subsystems' lines of the final report, after the run, in the report's order (the native
// interrupts with the busy waits, the DVD drive so far), then the ZARN_WATCH hits when watched.
void print_native_reports(const CpuContext* ctx, FILE* out);

}  // namespace zarn::host
