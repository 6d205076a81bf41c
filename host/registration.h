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

// One step; false from `run` means the game cannot run.
struct RegistrationStep {
  bool (*run)(CpuContext* ctx, const char* disc_root);
};
std::span<const RegistrationStep> native_registration_steps();

// Runs the steps in order on a context with NativeState attached; the DVD natives open the
// disc image under `disc_root`. Logs "subsystems: ..." first. False when the game cannot run
// (the native OS could not locate the scheduler's variables): start-up then ends with exit
// code 2 and the later steps are skipped.
bool register_native_subsystems(CpuContext* ctx, const char* disc_root);
// The subsystems' lines of the final report, after the run, in the report's order: the
// "subsystems: ..." line of the start-up log again, then each subsystem's own line(s) through its own function, which prints only
// when its natives are in place where the line says so (the native OS's lines, audio) and
// "native GX: not installed" for a game whose GX library was not replaced.
void print_native_reports(const CpuContext* ctx, FILE* out);

}  // namespace zarn::host
