/*
 * Measures host time in two independent ways. The instrumented half turns counters of the
 * CpuContext into shares of time: the periodic line from the difference of two snapshots, the end
 * report from the totals. The sampling half lives between host_sampler_start and
 * host_sampler_stop: a thread signals the game thread, and the handler counts the interrupted
 * address in a preallocated table reached through g_sampler. Demangling, grouping and printing
 * wait for the stop, because a signal handler must not allocate memory or take locks.
 */
#include "host/profilers.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "portable/sleep.h"
#include "portable/system_file.h"
#include "runtime/cpu/run_loop.h"

namespace zarn::platform {
namespace {

using ull = unsigned long long;

// --- instrumented profile -------------------------------------------------------------------

constexpr uint32_t kAreaBytes = 256;
constexpr int kAreasListed = 20;

// The values are matched to ProfileSnapshot's fields by position, and all are uint64_t, so
// reordering the fields there without doing so here would compile and silently swap figures.
ProfileSnapshot snapshot_of(const CpuContext* ctx, uint64_t ticks) {
  return {ctx->prof_code_time, ctx->prof_host_call_time, ctx->prof_mmio_time, ctx->prof_timer_time,
          ctx->prof_clock_time, ctx->mmio_time_in_code, ctx->blocks, ctx->delegated[kDelegatedTotal], ticks};
}

// Ticks over frequency are seconds of work, then taken as a share of `seconds`, which must not be
// 0: at 3 GHz, 1.5e9 ticks within 2 s give 25.
double percent(uint64_t grown_ticks, double seconds) { return double(grown_ticks) * 100.0 / host_tsc_frequency() / seconds; }

// --- sampling profile ----------------------------------------------------------------------

constexpr int kSampleSignal = SIGPROF;
// host_sampler_category has nine different results, so this limit leaves room; categories beyond
// it would be dropped from the report.
constexpr int kCategoriesMax = 16;
constexpr int kFunctionsListed = 40;
constexpr double kThreadTimeListed = 0.5;
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

// Address 0 marks a free slot: the probe claims it and the report skips it.
struct Slot {
  uint64_t address;
  uint32_t count;
};

// Made by host_sampler_start and deleted by host_sampler_stop. The table and its totals are plain
// data because the stop reads them only after the signals have ended; `running` is atomic because
// the sampler thread polls it.
struct Sampler {
  std::vector<Slot> slots;
  uint64_t lost = 0, taken = 0;
  std::atomic<bool> running{false};
  std::thread thread;
  pid_t game_thread = 0;
  struct sigaction previous {};
};

// The one sampler of the process: the signal handler has no other way to reach it.
std::atomic<Sampler*> g_sampler{nullptr};

void record_in(Sampler& s, uint64_t address) {
  // The shift keeps the top 20 bits of the product, one value for each of the 1 << 20 slots, so it
  // has to change together with kSamplerSlots.
  const uint32_t home = uint32_t((address * kHashMultiplier) >> 44);
  for (uint32_t i = 0; i < kSamplerSlots; ++i) {
    // Linear probing that wraps at the end: from home 1048575 the next slot is 0. The mask works
    // because the slot count is a power of two.
    Slot& slot = s.slots[(home + i) & (kSamplerSlots - 1)];
    if (slot.address == address) return void(++slot.count);
    if (slot.address == 0) {
      slot.address = address;
      slot.count = 1;
      return;
    }
  }
  // Reached only after a pass over the whole table found neither this address nor a free slot.
  ++s.lost;
}

void on_sample_signal(int, siginfo_t*, void* context) {
  // Pairs with the release store in host_sampler_start, so a handler that sees the pointer also
  // sees the filled slots.
  Sampler* s = g_sampler.load(std::memory_order_acquire);
  if (!s) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
  // Counted before the table is tried, so lost samples stay in the base of the percentages.
  ++s->taken;
  record_in(*s, uint64_t(uc->uc_mcontext.gregs[REG_RIP]));
}

void sampler_thread(Sampler* s) {
  const pid_t pid = getpid();
  while (s->running.load(std::memory_order_acquire)) {
    sys::sleep_ms(1);
    // tgkill aims at one thread; a signal sent to the process could interrupt another thread and
    // sample the wrong code.
    syscall(SYS_tgkill, pid, s->game_thread, kSampleSignal);
  }
}

std::string demangled(const char* raw) {
  int status = 0;
  // The demangler returns malloc'ed memory, hence the free below. Plain C names give a nonzero
  // status and are kept as they are.
  char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : raw;
  std::free(d);
  return out;
}

std::string file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// A demangled symbol without its parameter list and what follows it (const, " [clone .cold]"):
// "dispatch(CpuContext*, RunLimits const*)" is "dispatch". An anonymous namespace on the way
// is part of the name.
std::string_view function_name(std::string_view symbol) {
  constexpr std::string_view kAnonymous = "(anonymous namespace)";
  // In "a::(anonymous namespace)::f(int)" the first parenthesis opens the namespace and is
  // skipped; the next one ends the name, leaving "a::(anonymous namespace)::f".
  for (size_t at = 0;;) {
    const size_t open = symbol.find('(', at);
    if (open == std::string_view::npos) return symbol;
    if (!symbol.substr(open).starts_with(kAnonymous)) return symbol.substr(0, open);
    at = open + kAnonymous.size();
  }
}

// User and kernel seconds of thread `tid` from /proc.
bool thread_times(const char* tid, double* user, double* kernel) {
  const std::string path = std::string("/proc/self/task/") + tid + "/stat";
  char line[1024];
  const bool read = sys::read_system_file(path.c_str(), line, sizeof line) > 0;
  // The thread name may itself hold blanks and parentheses, so parsing starts from the last ')';
  // two characters further on is the state field.
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name: state is the 3rd field of the line, utime the 14th, stime the 15th.
  if (!after_name || std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                                 &stime) != 2)
    return false;
  // The kernel counts these times in clock ticks: at 100 per second, 250 ticks are 2.5 s.
  const double hz = double(sysconf(_SC_CLK_TCK));
  *user = double(utime) / hz;
  *kernel = double(stime) / hz;
  return true;
}

void print_thread_times(FILE* out) {
  std::fputs("  CPU time per thread (user + kernel):\n", out);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  // The calling thread gets the "game thread" label, so the report has to be printed from that
  // thread.
  const unsigned self = unsigned(syscall(SYS_gettid));
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    double user = 0, kernel = 0;
    // A thread that ended since the folder was read has no stat file left and is passed over, as
    // are threads with 0.5 s or less.
    if (!thread_times(e->d_name, &user, &kernel) || user + kernel <= kThreadTimeListed) continue;
    const unsigned long tid = std::strtoul(e->d_name, nullptr, 10);
    std::fprintf(out, "    thread %6lu%s: %7.1f s (%5.1f s kernel)\n", tid, tid == self ? " (game thread)" : "",
                 user + kernel, kernel);
  }
  closedir(dir);
}

struct Named {
  std::string name;
  uint64_t count;
};

void sort_by_count(std::vector<Named>& list) {
  // Stable, so entries with equal counts keep the order in which the table walk first met them.
  std::stable_sort(list.begin(), list.end(), [](const Named& a, const Named& b) { return a.count > b.count; });
}

}  // namespace

void profile_periodic_line(CpuContext* ctx, uint64_t now) {
  auto* last = static_cast<ProfileSnapshot*>(ctx->profile_snapshot);
  if (!last) return;
  const ProfileSnapshot cur = snapshot_of(ctx, now);
  // No earlier line means s = 0: the first call prints nothing and only stores the baseline.
  const double s = last->ticks ? double(now - last->ticks) / host_tsc_frequency() : 0;
  if (s > 0) {
    // Non-RAM accesses made inside generated code are in both counters, so they are taken out of
    // the code share: 900 ticks of code with 200 of MMIO in it leave 700.
    const uint64_t code = (cur.code - last->code) - (cur.mmio_in_code - last->mmio_in_code);
    std::fprintf(stderr,
                 "[profile] guest t=%.1f s: code %.1f %%, MMIO %.1f %%, timer %.1f %%, clock %.1f %%, host_call %.1f "
                 "%%; %llu blocks, %llu delegations\n",
                 double(zarn_cpu_ticks(ctx)) / double(kTicksPerSecond), percent(code, s),
                 percent(cur.mmio - last->mmio, s), percent(cur.timer - last->timer, s),
                 percent(cur.clock - last->clock, s), percent(cur.host_call - last->host_call, s),
                 ull(cur.blocks - last->blocks), ull(cur.delegated - last->delegated));
  }
  *last = cur;
  // Counted from now rather than from the planned time, so a late line does not bring the next one
  // closer.
  ctx->next_profile_line = now + uint64_t(ctx->profile_period * host_tsc_frequency());
}

void profile_report(CpuContext* ctx, FILE* out, double run_seconds, uint64_t frames) {
  const double f = host_tsc_frequency();
  // The min keeps the unsigned difference from wrapping: 100 ticks of code against 130 of MMIO
  // give 0.
  const uint64_t code = ctx->prof_code_time - std::min(ctx->prof_code_time, ctx->mmio_time_in_code);
  const struct {
    const char* label;
    uint64_t time, calls;
  } kinds[] = {
      {"generated code (excl. MMIO)", code, ctx->prof_chunk_calls},
      {"HLE replacements / host_call", ctx->prof_host_call_time, ctx->prof_host_call_hits},
      {"non-RAM accesses (GX pipe)", ctx->prof_mmio_time, ctx->prof_mmio_calls},
      {"native timers", ctx->prof_timer_time, ctx->prof_timer_calls},
      {"clock synchronization", ctx->prof_clock_time, ctx->prof_clock_calls},
  };
  double sampled = 0;
  for (const auto& k : kinds) sampled += double(k.time) / f;
  std::fprintf(out, "host profile: %.1f s sampled over %.1f s of run time%s\n", sampled, run_seconds,
               frames ? "" : " (frame count unknown)");
  for (const auto& k : kinds) {
    // Milliseconds over ten times the run's seconds are percent: 500 ms in a 2 s run print as
    // 25.0.
    const double ms = double(k.time) * 1000.0 / f;
    std::fprintf(out, "  %-34s %9.1f ms  %5.1f %%  %12llu calls\n", k.label, ms,
                 run_seconds > 0 ? ms / (10.0 * run_seconds) : 0.0, ull(k.calls));
  }
  static constexpr const char* kDelegated[] = {"mfspr", "mtspr", "dcbst", "dcbf", "dcbi", "icbi", "other"};
  std::fprintf(out, "  delegated instructions: %llu (", ull(ctx->delegated[kDelegatedTotal]));
  // Label i belongs to counter i + 1, so the labels must keep the order of the delegated counters.
  for (int i = 0; i < 7; ++i) std::fprintf(out, "%s%s %llu", i ? ", " : "", kDelegated[i], ull(ctx->delegated[i + 1]));
  std::fputs(")\n", out);
  if (!ctx->pc_histogram) return;
  const uint32_t areas = ctx->state.ram_size / kAreaBytes;
  uint64_t sum = 0;
  for (uint32_t a = 0; a < areas; ++a) sum += ctx->pc_histogram[a];
  std::fprintf(out, "  generated code, samples per 256-byte area (%llu samples):\n", ull(sum));
  // Picks the highest area, prints it and zeroes it so that the next round finds the runner-up.
  // This uses up the histogram, which is why the sum is taken beforehand.
  for (int n = 0; sum && n < kAreasListed; ++n) {
    const uint32_t* top = std::max_element(ctx->pc_histogram, ctx->pc_histogram + areas);  // first of the highest
    if (*top == 0) break;
    // Area 3 prints as 80000300-800003FF.
    const uint32_t first = 0x80000000u + uint32_t(top - ctx->pc_histogram) * kAreaBytes;
    std::fprintf(out, "    %08X-%08X %6.2f %%\n", first, first + kAreaBytes - 1, double(*top) * 100.0 / double(sum));
    ctx->pc_histogram[top - ctx->pc_histogram] = 0;
  }
}

// The first matching rule wins, so the order of the tests is part of the result. Prefix rules look
// at the start of the whole symbol, so a function inside a namespace passes them by; the
// `contains` rules near the end also see parameter types and therefore come after the exact names.
// The results are string literals and need no freeing.
const char* host_sampler_category(bool in_executable, std::string_view module, std::string_view symbol) {
  if (!in_executable) {
    for (std::string_view system : {"libc.so", "libc-", "ld-linux", "linux-vdso", "libpthread", "libm.so"})
      if (module.starts_with(system)) return "system (waits, kernel calls)";
    return "other libraries (graphics driver, Dawn, SDL...)";
  }
  const std::string_view function = function_name(symbol);
  if (symbol.starts_with("func_") || symbol.starts_with("loop_")) return "generated code (blocks)";
  for (std::string_view name : {"resolve_addr", "bus_read", "bus_write", "clear_matching_reservation"})
    if (function == name) return "memory accesses (mem_read/mem_write, bus)";
  if (symbol.starts_with("mem_read") || symbol.starts_with("mem_write")) return "memory accesses (mem_read/mem_write, bus)";
  // "fe" and "round" are short and take in any executable symbol starting that way that the rules
  // above left over.
  for (std::string_view prefix : {"ppc_", "quillet_", "extend_f32", "set_fp", "classify_", "is_snan", "f32_", "f64_",
                                  "psq_", "fe", "round"})
    if (symbol.starts_with(prefix)) return "Quillet CPU helpers (FP, psq, SPR...)";
  if (function == "set_fprf") return "Quillet CPU helpers (FP, psq, SPR...)";
  if (symbol.starts_with("zarn_cpu_") || symbol.starts_with("zarn_hle")) return "chassis, clock, HLE";
  for (std::string_view name : {"dispatch", "deliver_interrupts", "host_now", "instruction_fallback", "repl_slot", "step"})
    if (function == name) return "chassis, clock, HLE";
  for (std::string_view part : {"zarn::gx", "zarn::platform", "zarn_platform", "zarn_dsp", "zarn::audio", "zarn_audio"})
    if (contains(symbol, part)) return "GX bridge, platform, audio";
  for (std::string_view part : {"corvane", "webgpu", "wgpu", "dawn", "SDL"})
    if (contains(symbol, part)) return "Corvane / Dawn / SDL";
  return "other functions of the executable";
}

SampleNamer::SampleNamer() {
  // readlink adds no terminator, so the length comes from its result. If it fails, executable_
  // stays empty and name() reports no module as the executable.
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) executable_.assign(exe, size_t(n));
  // Static because libdwfl keeps the pointer to the callbacks for as long as the session lives.
  static const Dwfl_Callbacks callbacks = [] {
    Dwfl_Callbacks c{};
    c.find_elf = dwfl_linux_proc_find_elf;
    c.find_debuginfo = [](Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                          char**) { return -1; };  // the module's own symbol table is enough
    return c;
  }();
  dwfl_ = dwfl_begin(&callbacks);
  if (dwfl_) {
    // Reports the modules mapped at this moment; a library loaded later is not found by name().
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }
}

SampleNamer::~SampleNamer() {
  if (dwfl_) dwfl_end(dwfl_);
}

SampleSource SampleNamer::name(uint64_t address) const {
  SampleSource source;
  Dwfl_Module* m = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
  if (!m) return source;
  const char* path = nullptr;
  // The main file's path may come back null, so the module's own name is the fallback below, and
  // either one may identify the executable.
  dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
  const char* name = dwfl_module_info(m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const std::string full = path ? path : name ? name : "?";
  source.in_executable = !executable_.empty() && (full == executable_ || (name && executable_ == name));
  source.module = file_name(full);
  if (const char* raw = dwfl_module_addrname(m, address)) source.symbol = demangled(raw);
  return source;
}

void host_sampler_start() {
  // One sampler at a time: a second start leaves the running one and its counts alone.
  if (g_sampler.load()) return;
  auto* s = new (std::nothrow) Sampler;
  if (!s) return;
  try {
    // The whole table is allocated here, before the first signal. If memory runs out, the game
    // goes on without a sampler.
    s->slots.assign(kSamplerSlots, Slot{0, 0});
  } catch (...) {
    delete s;
    return;
  }
  // The calling thread becomes the one sampled, so this must run on the game thread.
  s->game_thread = pid_t(syscall(SYS_gettid));
  struct sigaction action {};
  action.sa_sigaction = on_sample_signal;
  // SA_RESTART lets system calls that support it resume after a sample instead of failing with
  // EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(kSampleSignal, &action, &s->previous);
  // The handler is in place and the table filled before the pointer is published, and `running` is
  // set before the thread starts, or its loop would end at the first check.
  g_sampler.store(s, std::memory_order_release);
  s->running.store(true, std::memory_order_release);
  s->thread = std::thread(sampler_thread, s);
}

void host_sampler_record(uint64_t address) {
  // Does not raise `taken`, so a sample recorded directly enters the table but not the base of the
  // percentages.
  if (Sampler* s = g_sampler.load(std::memory_order_acquire)) record_in(*s, address);
}

void host_sampler_stop(FILE* out) {
  Sampler* s = g_sampler.load();
  if (!s) return;
  // The order matters: end the thread so that no new signals are sent, ignore the signal, detach
  // the table from the handler, and only then read and delete it.
  s->running.store(false, std::memory_order_release);
  s->thread.join();
  // A signal still on its way is ignored, not taken with the default action.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(kSampleSignal, &ignore, nullptr);
  g_sampler.store(nullptr, std::memory_order_release);

  const SampleNamer namer;
  std::unordered_map<std::string, size_t> function_index;
  std::vector<Named> functions, categories;
  for (const Slot& slot : s->slots) {
    if (!slot.address) continue;
    const SampleSource source = namer.name(slot.address);
    // Addresses inside one function share this key and add up; those without a symbol gather under
    // the module's name and "!?".
    const std::string key = source.module + "!" + source.symbol;
    // The map holds indexes rather than pointers, because `functions` moves its elements as it
    // grows. The size before the push is the new entry's index.
    auto [it, fresh] = function_index.try_emplace(key, functions.size());
    if (fresh) functions.push_back({key, 0});
    functions[it->second].count += slot.count;
    const char* category = host_sampler_category(source.in_executable, source.module, source.symbol);
    auto c = std::find_if(categories.begin(), categories.end(), [&](const Named& e) { return e.name == category; });
    if (c != categories.end()) c->count += slot.count;
    else if (categories.size() < kCategoriesMax) categories.push_back({category, slot.count});
  }
  sort_by_count(categories);
  sort_by_count(functions);
  std::fprintf(out, "host profile by sampling of the game thread: %llu samples (~1 ms)%s\n", ull(s->taken),
               s->lost ? " (table full, samples lost)" : "");
  for (const Named& c : categories)
    std::fprintf(out, "  %-45s %6.2f %%\n", c.name.c_str(), s->taken ? double(c.count) * 100.0 / double(s->taken) : 0.0);
  std::fputs("  busiest host functions:\n", out);
  for (size_t i = 0; i < functions.size() && i < kFunctionsListed; ++i)
    std::fprintf(out, "    %6.2f %%  %s\n", s->taken ? double(functions[i].count) * 100.0 / double(s->taken) : 0.0,
                 functions[i].name.c_str());
  delete s;
  print_thread_times(out);
}

}  // namespace zarn::platform
