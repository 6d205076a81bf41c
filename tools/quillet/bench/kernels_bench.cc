// The title's compute kernels three ways in one run: translated (through the test harness's
// run loop), under qemu-ppc (the same C built for PowerPC Linux) and compiled natively for
// the host from the same C. Prints the time of one run of each kernel set and the ratios.
//   quillet_kernels_bench                  the table
//   quillet_kernels_bench translated N [int|fp|switch]   only the translated kernels, N runs (for a profiler)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quillet/testing/harness.h"

extern "C" {
void int_kernels_run(void);
void fp_kernels_run(void);
void switch_kernels_run(void);
void kernel_print(const char*) {}
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Wall time of one qemu-ppc run of a program; the best of five against noise.
double qemu_seconds(const std::string& program) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    std::string cmd = std::string(QUILLET_QEMU) + " " + program + " > /dev/null";
    double t = seconds_of([&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "qemu-ppc failed: %s\n", program.c_str());
    });
    best = std::min(best, t);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using quillet::testing::GuestRunner;
  const int repeats = QUILLET_BENCH_REPEAT;  // the qemu programs are linked for this count
  auto sym = quillet::testing::read_symbols(QUILLET_TITLE_SYMBOLS);
  GuestRunner runner;
  std::string error;
  if (!runner.load_dol(QUILLET_TITLE_DOL, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  runner.s().gpr[1] = sym["_stack_addr"] - 64;
  runner.s().gpr[2] = sym["_SDA2_BASE_"];
  runner.s().gpr[13] = sym["_SDA_BASE_"];
  runner.serve(sym["kernel_print"], [](CpuContext*) {});
  struct Set {
    const char* name;
    const char* kind;
    const char* entry;
    void (*native)();
    const char* qemu_one;
    const char* qemu_many;
  } sets[] = {
      {"integer", "int", "int_kernels_run", int_kernels_run, QUILLET_QEMU_INT_1, QUILLET_QEMU_INT_N},
      {"floating point", "fp", "fp_kernels_run", fp_kernels_run, QUILLET_QEMU_FP_1, QUILLET_QEMU_FP_N},
      {"switch", "switch", "switch_kernels_run", switch_kernels_run, QUILLET_QEMU_SWITCH_1, QUILLET_QEMU_SWITCH_N},
  };
  if (argc >= 3 && std::string(argv[1]) == "translated") {
    const int n = std::atoi(argv[2]);
    for (const Set& set : sets) {
      if (argc > 3 && std::string(argv[3]) != set.kind) continue;
      double t = seconds_of([&] {
        for (int i = 0; i < n; ++i) {
          if (!runner.call(sym[set.entry], 1ull << 40, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        }
      });
      std::printf("%s %.3f ms\n", set.name, t * 1e3 / n);
    }
    return 0;
  }
  std::printf("%-15s %12s %12s %12s %10s %10s\n", "kernels", "translated", "qemu-ppc", "native", "qemu/tr", "tr/native");
  for (const Set& set : sets) {
    // Warm up, then the best of seven batches of `repeats` runs (this machine is shared).
    uint64_t calls0 = runner.chunk_calls(), cycles0 = runner.cycles();
    runner.call(sym[set.entry], 1ull << 40, &error);
    uint64_t calls = runner.chunk_calls() - calls0, cycles = runner.cycles() - cycles0;
    set.native();
    double tr = 1e9, nat = 1e9;
    for (int k = 0; k < 7; ++k) {
      tr = std::min(tr, seconds_of([&] {
        for (int i = 0; i < repeats; ++i) {
          if (!runner.call(sym[set.entry], 1ull << 40, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        }
      }) / repeats);
      nat = std::min(nat, seconds_of([&] { for (int i = 0; i < repeats; ++i) set.native(); }) / repeats);
    }
    // qemu: the difference between a run of `repeats` and a run of 1 leaves out its start-up.
    double q = (qemu_seconds(set.qemu_many) - qemu_seconds(set.qemu_one)) / (repeats - 1);
    std::printf("%-15s %10.3f ms %10.3f ms %10.3f ms %9.2fx %9.2fx   (%llu budget units, %llu chunk calls per run)\n",
                set.name, tr * 1e3, q * 1e3, nat * 1e3, q / tr, tr / nat, static_cast<unsigned long long>(cycles),
                static_cast<unsigned long long>(calls));
  }
  return 0;
}
