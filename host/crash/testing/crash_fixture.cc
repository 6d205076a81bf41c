// A small program with the crash handler installed, for the handler's end-to-end tests: it
// builds a CPU context with guest RAM, installs the handler and then does what its one
// argument says:
//   write     the main (game) thread writes to address 0
//   two       two threads write to address 0 at the same moment
//   spinner   as write, while a named thread spins in a function of its own
//   hang      the heartbeat moves, stops for longer than the watchdog limit, then moves again;
//             exits 0
//   resumed   as hang, with a platform section that moves the heartbeat while the hang report
//             is being written (the game loop going on before the minidump)
//   blocked   as write, with the requester's wait cut to 1 s and a platform section whose
//             writer never returns (a host lock that stays taken)
//   terminate std::terminate on the main thread
//   loaderlock the main thread writes to address 0 while it holds the dynamic loader's lock
//             (inside a dl_iterate_phdr callback)
//   latelibrary the main thread writes to address 0 inside a library it loads after the
//             installation ($CRASH_LATE_LIBRARY)
//   nofile    the open-file limit lowered to 32 (soft and hard) and every descriptor below it
//             opened, then as write
//   nofilebare as nofile, with the handler's reserve of descriptors taken first (closed, then
//             filled like the rest): a report at the limit with nothing held back
//   throw     an uncaught std::runtime_error whose text holds a line break
//   throwint  an uncaught int
//   badalloc  the address-space limit set a little above what the process uses, then an
//             allocation past it: an uncaught std::bad_alloc
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "host/crash/crash_state.h"
#include "host/progress.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/log/log.h"

namespace {

constexpr uint32_t kGuestPc = 0x80003100;
std::atomic<int> g_ready{0};
std::atomic<bool> g_go{false};

[[noreturn]] __attribute__((noinline)) void fault_now() {
  *static_cast<volatile int*>(nullptr) = 1;
  __builtin_trap();
}

__attribute__((noinline)) void fixture_spin_loop() {
  pthread_setname_np(pthread_self(), "fixture spin");
  g_ready.fetch_add(1);
  for (;;) asm volatile("pause");
}

void racer() {
  g_ready.fetch_add(1);
  while (!g_go.load()) {
  }
  fault_now();
}

void wait_ready(int n) {
  while (g_ready.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

constexpr rlim_t kFileLimit = 32;
constexpr rlim_t kAddressSpaceMargin = 256ull << 20;

// Lowers the open-file limit for good and opens descriptors until none is left, once the
// reporter has hashed the executable (it opens the file meanwhile, and would give a number back).
void use_every_descriptor(const zarn::platform::CrashHandlerState& s) {
  while (std::strcmp(s.executable_digest, "pending") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const rlimit files{kFileLimit, kFileLimit};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) std::exit(5);
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
}

// The virtual size of the process from /proc/self/status (0 when unreadable).
rlim_t virtual_size() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return rlim_t(kib) << 10;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "write";
  static CpuContext context;
  if (!zarn_cpu_create(&context, zarn::cpu::kConsoleRamSize, nullptr)) return 3;
  context.state.pc = kGuestPc;
  context.state.ram_base[0] = 0x5A;
  zarn::platform::crash_handler_install(&context);
  zarn::platform::CrashHandlerState& s = zarn::platform::crash_handler_state();

  if (std::strcmp(mode, "two") == 0) {
    std::thread a(racer), b(racer);
    wait_ready(2);
    g_go.store(true);
    a.join();
    b.join();
  } else if (std::strcmp(mode, "spinner") == 0) {
    std::thread(fixture_spin_loop).detach();
    wait_ready(1);
    fault_now();
  } else if (std::strcmp(mode, "hang") == 0 || std::strcmp(mode, "resumed") == 0) {
    if (std::strcmp(mode, "resumed") == 0) {
      zarn::platform::set_report_platform_callback(
          [](void*, void (*sink)(void*, const char*), void* arg) {
            zarn::platform::heartbeat.fetch_add(1);
            sink(arg, "the game loop moved on\n");
          },
          nullptr);
    }
    std::thread(fixture_spin_loop).detach();
    wait_ready(1);
    using zarn::platform::heartbeat;
    for (int i = 0; i < 3; ++i) {
      heartbeat.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::this_thread::sleep_for(std::chrono::seconds(s.watchdog_limit + 3));
    for (int i = 0; i < 10; ++i) {
      heartbeat.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    zarn::platform::destroy_game_context(&context);
    return 0;
  } else if (std::strcmp(mode, "blocked") == 0) {
    s.report_wait_ms = 1000;
    zarn::platform::set_report_platform_callback(
        [](void*, void (*sink)(void*, const char*), void* arg) {
          sink(arg, "saves in /home/ann/saves/slot1\n");
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        nullptr);
    fault_now();
  } else if (std::strcmp(mode, "terminate") == 0) {
    std::terminate();
  } else if (std::strcmp(mode, "nofile") == 0) {
    use_every_descriptor(s);
  } else if (std::strcmp(mode, "nofilebare") == 0) {
    zarn::platform::release_descriptors(s.descriptor_reserve);
    use_every_descriptor(s);
  } else if (std::strcmp(mode, "throw") == 0) {
    throw std::runtime_error("disc read failed\nat sector 12");
  } else if (std::strcmp(mode, "throwint") == 0) {
    throw 42;
  } else if (std::strcmp(mode, "badalloc") == 0) {
    const rlimit space{virtual_size() + kAddressSpaceMargin, RLIM_INFINITY};
    if (space.rlim_cur == kAddressSpaceMargin || setrlimit(RLIMIT_AS, &space) != 0) return 5;
    static char* volatile kept;  // kept, so that the allocation cannot be left out
    kept = new char[size_t(2) * kAddressSpaceMargin];
    kept[0] = 1;
  } else if (std::strcmp(mode, "loaderlock") == 0) {
    dl_iterate_phdr([](dl_phdr_info*, size_t, void*) -> int { fault_now(); }, nullptr);
  } else if (std::strcmp(mode, "latelibrary") == 0) {
    const char* path = std::getenv("CRASH_LATE_LIBRARY");
    void* library = path ? dlopen(path, RTLD_NOW) : nullptr;
    if (!library) return 4;
    reinterpret_cast<void (*)()>(dlsym(library, "late_library_fault"))();
  }
  fault_now();
}
