// The title's compute kernels three ways in one run: translated and run by the runtime's own
// run loop (dispatch, set up as for the game), under qemu-ppc (the same C built for PowerPC
// Linux) and compiled natively for the host from the same C. Each figure is the median of
// several samples with their minimum and maximum; a sample is the time of one kernel run,
// averaged over a batch of runs. The test harness's leaner loop is a second line.
//   quillet_kernels_bench [samples]              the table (default 7 samples)
//   quillet_kernels_bench translated N [kind]    only the translated kernels, N runs (profilers)
//   quillet_kernels_bench harness N [kind]       the same through the test harness's loop
//   quillet_kernels_bench native N [kind]        only the native kernels, N runs
// kind: int, fp, switch or matrix.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "portable/system_file.h"
#include "tools/quillet/bench/run_loop_machine.h"
#include "tools/quillet/testing/harness.h"

extern "C" {
#include "kernels.h"
}

namespace {

// The native build's print function: the lines go to a buffer the table checks.
std::string g_native_lines;

}  // namespace

extern "C" void kernel_print(const char* line) { g_native_lines += line; }

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Spread s;
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

// Wall time of one qemu-ppc run of a program, its output into `out` when given.
double qemu_seconds(const std::string& program, const char* out = "/dev/null") {
  std::string cmd = std::string(QUILLET_QEMU) + " " + program + " > " + out;
  return seconds_of([&] {
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "qemu-ppc failed: %s\n", program.c_str());
  });
}

std::string load_average() {
  std::istringstream f(zarn::sys::read_system_line("/proc/loadavg"));
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Set {
  const char* name;
  const char* kind;
  const char* entry;
  void (*native)();
  const char* qemu_one;
  const char* qemu_many;
  uint64_t multiply_adds;  // per run, for the per-multiply-add line (0: none)
};

const Set kSets[] = {
    {"integer", "int", "int_kernels_run", int_kernels_run, QUILLET_QEMU_INT_1, QUILLET_QEMU_INT_N, 0},
    {"floating point", "fp", "fp_kernels_run", fp_kernels_run, QUILLET_QEMU_FP_1, QUILLET_QEMU_FP_N, 0},
    {"switch", "switch", "switch_kernels_run", switch_kernels_run, QUILLET_QEMU_SWITCH_1, QUILLET_QEMU_SWITCH_N, 0},
    {"matrix 16x16", "matrix", "matrix_kernels_run", matrix_kernels_run, QUILLET_QEMU_MATRIX_1, QUILLET_QEMU_MATRIX_N,
     uint64_t{MATRIX_KERNEL_ROUNDS} * 16 * 16 * 16},
};

// The translated title twice: on the runtime's run loop and on the test harness's.
struct Translated {
  std::map<std::string, uint32_t> sym;
  quillet::bench::RunLoopMachine machine;
  quillet::testing::GuestRunner harness;
  bool setup(std::string* error) {
    sym = quillet::testing::read_symbols(QUILLET_TITLE_SYMBOLS);
    if (!machine.load_dol(QUILLET_TITLE_DOL, error) || !harness.load_dol(QUILLET_TITLE_DOL, error)) return false;
    for (PpcState* s : {&machine.s(), &harness.s()}) {
      s->gpr[1] = sym["_stack_addr"] - 64;
      s->gpr[2] = sym["_SDA2_BASE_"];
      s->gpr[13] = sym["_SDA_BASE_"];
    }
    if (!machine.install_print_native(sym["kernel_print"], "kernel_print")) {
      *error = "cannot install kernel_print";
      return false;
    }
    harness.serve(sym["kernel_print"], [](CpuContext*) {});
    return true;
  }
  bool run(const Set& set, std::string* error) { return machine.call(sym[set.entry], error); }
  bool run_harness(const Set& set, std::string* error) { return harness.call(sym[set.entry], 1ull << 40, error); }
};

int profile_mode(const std::string& mode, int n, const char* kind) {
  if (mode != "translated" && mode != "harness" && mode != "native") {
    std::fprintf(stderr, "usage: quillet_kernels_bench [samples] | translated|harness|native N [int|fp|switch|matrix]\n");
    return 2;
  }
  Translated tr;
  std::string error;
  if (mode != "native" && !tr.setup(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const Set& set : kSets) {
    if (kind && std::string(kind) != set.kind) continue;
    uint64_t blocks0 = tr.machine.blocks(), units0 = tr.machine.units();
    double t = seconds_of([&] {
      for (int i = 0; i < n; ++i) {
        bool ok = mode == "native" ? (set.native(), true) : mode == "harness" ? tr.run_harness(set, &error)
                                                                              : tr.run(set, &error);
        if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
      }
    });
    std::printf("%s %.3f ms", set.name, t * 1e3 / n);
    if (mode == "translated") {
      std::printf(" (%llu blocks, %llu budget units per run)",
                  static_cast<unsigned long long>((tr.machine.blocks() - blocks0) / n),
                  static_cast<unsigned long long>((tr.machine.units() - units0) / n));
    }
    std::printf("\n");
  }
  return 0;
}

void print_spread(const char* label, const Spread& s, double scale, const char* unit) {
  std::printf("  %-22s %9.3f %s  [%.3f .. %.3f]\n", label, s.median * scale, unit, s.min * scale, s.max * scale);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) return profile_mode(argv[1], std::atoi(argv[2]), argc > 3 ? argv[3] : nullptr);
  const int samples = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  const int repeats = QUILLET_BENCH_REPEAT;  // the qemu programs are linked for this count
  Translated tr;
  std::string error;
  if (!tr.setup(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("load average at start: %s; %d samples of %d runs each; median [min .. max]\n", load_average().c_str(),
              samples, repeats);
  int failures = 0;
  for (const Set& set : kSets) {
    // One run first: what it costs in blocks and budget units, and its result line against
    // qemu's (the same object code) and the native build's.
    uint64_t blocks0 = tr.machine.blocks(), units0 = tr.machine.units(), timers0 = tr.machine.timer_calls();
    tr.machine.printed().clear();
    if (!tr.run(set, &error)) {
      std::fprintf(stderr, "%s: %s\n", set.name, error.c_str());
      return 1;
    }
    const uint64_t blocks = tr.machine.blocks() - blocks0, units = tr.machine.units() - units0;
    const uint64_t timers = tr.machine.timer_calls() - timers0;
    const std::string printed = tr.machine.printed();
    g_native_lines.clear();
    set.native();
    const std::string native_lines = g_native_lines;

    // Samples alternate between the three so that each sees the same load.
    std::vector<double> t_run_loop, t_harness, t_native, t_qemu;
    for (int k = 0; k < samples; ++k) {
      t_run_loop.push_back(seconds_of([&] {
        for (int i = 0; i < repeats; ++i) {
          if (!tr.run(set, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        }
      }) / repeats);
      t_harness.push_back(seconds_of([&] {
        for (int i = 0; i < repeats; ++i) {
          if (!tr.run_harness(set, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        }
      }) / repeats);
      t_native.push_back(seconds_of([&] { for (int i = 0; i < repeats; ++i) set.native(); }) / repeats);
      // qemu: a run of `repeats` less a run of 1 leaves out its start-up.
      t_qemu.push_back((qemu_seconds(set.qemu_many) - qemu_seconds(set.qemu_one)) / (repeats - 1));
    }
    const std::string qemu_out = std::string("/tmp/quillet_kernels_bench_") + set.kind + ".txt";
    qemu_seconds(set.qemu_one, qemu_out.c_str());
    std::ifstream qf(qemu_out);
    const std::string qemu_lines((std::istreambuf_iterator<char>(qf)), {});
    std::remove(qemu_out.c_str());
    const Spread run_loop = spread_of(t_run_loop), harness = spread_of(t_harness), native = spread_of(t_native),
                 qemu = spread_of(t_qemu);
    std::printf("%s: %llu chunk calls and other blocks, %llu budget units (guest instructions, weighted) per run, "
                "%llu timer calls\n",
                set.name, static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(units),
                static_cast<unsigned long long>(timers));
    print_spread("translated (run loop)", run_loop, 1e3, "ms");
    print_spread("translated (harness)", harness, 1e3, "ms");
    print_spread("qemu-ppc", qemu, 1e3, "ms");
    print_spread("native", native, 1e3, "ms");
    std::printf("  qemu/translated %.2fx, translated/native %.2fx (medians; harness: %.2fx, %.2fx)\n",
                qemu.median / run_loop.median, run_loop.median / native.median, qemu.median / harness.median,
                harness.median / native.median);
    if (set.multiply_adds) {
      const double n = static_cast<double>(set.multiply_adds);
      std::printf("  ns per multiply-add: translated %.3f, qemu-ppc %.3f, native %.3f\n", run_loop.median * 1e9 / n,
                  qemu.median * 1e9 / n, native.median * 1e9 / n);
    }
    // The translated kernels print what qemu printed for the same object code; the native
    // build differs where the PowerPC code fuses multiply-adds.
    const bool same = printed == qemu_lines;
    failures += same ? 0 : 1;
    std::printf("  results: translated %s qemu-ppc, native %s (%s)\n", same ? "==" : "!=",
                native_lines == qemu_lines ? "==" : "!=", printed.substr(0, printed.find('\n')).c_str());
    if (!same) std::printf("  translated printed:\n%s  qemu-ppc printed:\n%s", printed.c_str(), qemu_lines.c_str());
  }
  return failures;
}
