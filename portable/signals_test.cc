// The portable layer's crash pieces: events, the fault guard, holding another thread by a
// signal, thread lists and the process's own address space. They need the fatal signals, which
// the sanitizers own, so these tests run in the main tree only.
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "portable/event.h"
#include "portable/fatal_signals.h"
#include "portable/memory_map.h"
#include "portable/stop_signals.h"
#include "portable/thread_park.h"

using namespace zarn::sys;

namespace {

uint32_t tid() { return uint32_t(syscall(SYS_gettid)); }

// The volatile access keeps the compiler from dropping the store, so the fault really happens.
void null_write(void*) { *static_cast<volatile int*>(nullptr) = 1; }

// Carries the inner guard's outcome out through the void* argument; inner_result starts true so
// that only a caught fault makes it false.
struct Nested {
  bool inner_result = true;
  FaultInfo inner;
};
void fault_inside(void* arg) {
  Nested& n = *static_cast<Nested*>(arg);
  n.inner_result = run_guarded(null_write, nullptr, &n.inner);
}

// A thread that counts in a loop of its own until told to stop.
struct Spinner {
  // 0 until the thread runs. It is stored last, so whoever sees it nonzero also sees stack_mark
  // and finds the thread's name and signal mask set.
  std::atomic<uint32_t> id{0};
  std::atomic<uint64_t> count{0};
  std::atomic<bool> stop{false};
  uintptr_t stack_mark = 0;
  // Set before start(): the thread reads it once, on its way into the loop.
  bool block_park = false;
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "test spinner");
      int mark = 0;
      stack_mark = reinterpret_cast<uintptr_t>(&mark);
      // With every signal that can be blocked held back, a park request stays pending and the
      // thread never answers it.
      if (block_park) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      id.store(tid());
      while (!stop.load()) count.fetch_add(1);
    });
    while (id.load() == 0) std::this_thread::yield();
  }
  // The join needs a running thread: a parked one would never see stop, so a test releases its
  // spinner before this runs.
  ~Spinner() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

TEST(Event, AutoResetLetsOneWaitThroughAndManualResetStaysSet) {
  Event a(Event::auto_reset), m(Event::manual_reset);
  EXPECT_FALSE(a.wait(0));
  a.set();
  EXPECT_TRUE(a.wait(0));
  // The wait before this one used up the only set().
  EXPECT_FALSE(a.wait(0));
  m.set();
  EXPECT_TRUE(m.wait(0));
  EXPECT_TRUE(m.wait(0));
  m.reset();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // The set comes while the main thread is already waiting, or shortly before; either way the wait
  // ends long before its 5000 ms limit.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.set();
  });
  EXPECT_TRUE(a.wait(5000));
  setter.join();
}

TEST(FaultGuard, AFaultInsideReturnsWhatHappenedAndGuardsNest) {
  ASSERT_TRUE(install_fatal_signal_handler(nullptr));
  FaultInfo fault;
  EXPECT_FALSE(run_guarded(null_write, nullptr, &fault));
  EXPECT_EQ(fault.signal, SIGSEGV);
  // SEGV_MAPERR means that nothing is mapped at the address, as opposed to a mapping that forbids
  // the access.
  EXPECT_EQ(fault.code, SEGV_MAPERR);
  EXPECT_EQ(fault.address, 0u);
  EXPECT_NE(fault.ip, 0u);
  Nested n;
  // The inner guard takes the fault, so the outer one sees its function return normally and
  // reports true.
  EXPECT_TRUE(run_guarded(fault_inside, &n, &fault));
  EXPECT_FALSE(n.inner_result);
  EXPECT_EQ(n.inner.signal, SIGSEGV);
  // After a caught fault the thread goes on as before: a second guard catches again.
  EXPECT_FALSE(run_guarded(null_write, nullptr));
  EXPECT_TRUE(run_guarded([](void*) {}, nullptr));
}

TEST(ThreadPark, AParkedThreadStandsStillWithItsRegistersUntilReleasedOnce) {
  ASSERT_TRUE(install_park_handler());
  Spinner s;
  s.start();
  static ParkSlot slot;
  ASSERT_TRUE(park_thread(&slot, s.id.load(), 1000, nullptr));
  // Read only after park_thread has succeeded; from then until the release any change would mean
  // the thread still runs.
  const uint64_t held = s.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.count.load(), held) << "a parked thread does not run";
  const uintptr_t sp = uintptr_t(slot.context.uc_mcontext.gregs[REG_RSP]);
  // The stack grows downwards and mark lies in the thread function's own frame, so the pointer
  // must be near it: less than 4096 bytes above, less than 64 KiB below.
  EXPECT_LT(sp, s.stack_mark + 4096);
  EXPECT_GT(sp + 65536, s.stack_mark) << "the saved stack pointer is the spinner's";
  // The saved context must point at the slot's own copy of the floating-point state, not at some
  // other place.
  EXPECT_EQ(slot.context.uc_mcontext.fpregs, &slot.fpstate);
  EXPECT_TRUE(release_thread(&slot));
  // The first release emptied the slot, so a second has nobody to let go and says so.
  EXPECT_FALSE(release_thread(&slot));
  // The time limit turns a thread that never resumes into a failed check instead of an endless
  // loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (s.count.load() == held && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_GT(s.count.load(), held);
}

TEST(ThreadPark, AThreadThatDoesNotAnswerIsGivenUpAndLaterSignalsAreHarmless) {
  ASSERT_TRUE(install_park_handler());
  Spinner s;
  s.block_park = true;
  s.start();
  static ParkSlot slot;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(park_thread(&slot, s.id.load(), 50, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Giving up must put the slot back to idle, because the calls below use it again.
  EXPECT_EQ(slot.state.load(), ParkSlot::idle);
  // The number lies far above the largest thread id Linux hands out (4194304).
  EXPECT_FALSE(park_thread(&slot, 0x7FFFFFF0, 50, nullptr)) << "no such thread";
  // A holder that gives up at once does not wait.
  const std::atomic<uint32_t> give_up{1};
  EXPECT_FALSE(park_thread(&slot, s.id.load(), 5000, &give_up));
}

TEST(ThreadPark, ThreadsAskedTogetherAnswerWithinOneLimitAndAnIdleSlotIsNotWaitedFor) {
  ASSERT_TRUE(install_park_handler());
  Spinner a, b;
  a.start();
  b.start();
  static ParkSlot slots[3];
  // Both requests go out before either is awaited, so the threads stop side by side. The deadline
  // is a point in time, not a length: the second wait gets only what the first has left of the
  // 5000 ms.
  ASSERT_TRUE(request_park(&slots[0], a.id.load()));
  ASSERT_TRUE(request_park(&slots[1], b.id.load()));
  const int64_t deadline = deadline_after_ms(5000);
  EXPECT_TRUE(await_park(&slots[0], deadline, nullptr));
  EXPECT_TRUE(await_park(&slots[1], deadline, nullptr));
  const uint64_t held_a = a.count.load(), held_b = b.count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(a.count.load(), held_a);
  EXPECT_EQ(b.count.load(), held_b) << "both stand still at the same time";
  EXPECT_FALSE(await_park(&slots[2], deadline, nullptr)) << "never asked";
  EXPECT_EQ(ms_until(deadline_after_ms(0)), 0) << "a deadline that has passed leaves nothing to wait";
  EXPECT_TRUE(release_thread(&slots[0]));
  EXPECT_TRUE(release_thread(&slots[1]));
}

TEST(ThreadList, ListsThisProcessesThreadsWithTheirNames) {
  Spinner s;
  s.start();
  uint32_t ids[256];
  const size_t n = list_threads(ids, 256);
  EXPECT_NE(std::find(ids, ids + n, tid()), ids + n);
  EXPECT_NE(std::find(ids, ids + n, s.id.load()), ids + n);
  char name[32];
  thread_name_of(s.id.load(), name, sizeof name);
  // Linux keeps at most 15 characters of a thread's name; these 12 come back whole.
  EXPECT_STREQ(name, "test spinner");
  // The count stops at the array's capacity, even though at least two threads exist here.
  EXPECT_EQ(list_threads(ids, 1), 1u);
}

TEST(MemoryMap, ReadsFailInsteadOfFaultingAndModulesCarryTheirBuildIds) {
  uint64_t value = 0;
  const uint64_t here = 0x1122334455667788ull;
  EXPECT_TRUE(safe_read(reinterpret_cast<uint64_t>(&here), &value, sizeof value));
  EXPECT_EQ(value, here);
  // Address 8 lies in the unmapped page at the bottom of the address space, where a plain load
  // would raise SIGSEGV.
  EXPECT_FALSE(safe_read(8, &value, sizeof value));
  MemoryRegion r;
  // value is on this thread's stack, so its region must be readable and writable but not
  // executable.
  ASSERT_TRUE(find_region(reinterpret_cast<uint64_t>(&value), &r));
  EXPECT_TRUE(r.read && r.write && !r.execute);
  EXPECT_LE(r.start, reinterpret_cast<uint64_t>(&value));
  ModuleInfo modules[256];
  const size_t n = list_modules(modules, 256);
  bool self = false, libc = false;
  const uint64_t code = reinterpret_cast<uint64_t>(&null_write);
  for (size_t i = 0; i < n; ++i) {
    // The first comparison must come first: the subtraction is unsigned and would wrap for a
    // module above the code address.
    if (code >= modules[i].base && code - modules[i].base < modules[i].size) {
      self = std::strcmp(modules[i].name, "portable_signals_test") == 0 && std::strlen(modules[i].build_id) == 40;
    }
    // Only the prefix is compared, so a name with a version suffix such as libc.so.6 matches.
    libc |= std::strncmp(modules[i].name, "libc.so", 7) == 0;
  }
  EXPECT_TRUE(self && libc);
}

// The unwind tables found from the images' own headers are the ones the dynamic loader knows
// (asked here, where its lock is free), for every module and for the vDSO.
TEST(MemoryMap, ModulesCarryTheUnwindTablesTheLoaderKnows) {
  struct Table {
    uint64_t address = 0, size = 0;
  };
  std::vector<Table> known;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* user) {
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_GNU_EH_FRAME)
            static_cast<std::vector<Table>*>(user)->push_back(
                {info->dlpi_addr + info->dlpi_phdr[i].p_vaddr, info->dlpi_phdr[i].p_memsz});
        // Zero asks for the next module; any other value would end the walk here.
        return 0;
      },
      &known);
  ModuleInfo modules[256];
  const size_t n = list_modules(modules, 256);
  ASSERT_GT(n, 2u);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(modules[i].name);
    const auto same = [&](const Table& t) {
      return t.address == modules[i].unwind_table && t.size == modules[i].unwind_table_size;
    };
    EXPECT_TRUE(std::any_of(known.begin(), known.end(), same));
    // Checked along with the upper bound because a table below the base would make the unsigned
    // difference below wrap.
    EXPECT_GE(modules[i].unwind_table, modules[i].base);
    EXPECT_LT(modules[i].unwind_table - modules[i].base, modules[i].size);
  }
  ModuleInfo vdso;
  ASSERT_TRUE(vdso_module(&vdso));
  // The kernel passes the vDSO's load address to each process in this auxiliary vector entry.
  EXPECT_EQ(vdso.base, getauxval(AT_SYSINFO_EHDR));
  EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const Table& t) {
    return t.address == vdso.unwind_table && t.size == vdso.unwind_table_size && t.address - vdso.base < vdso.size;
  }));
}

// The action of `signal` now.
void (*action_of(int signal))(int) {
  // With a null new action, sigaction only reports the current one and changes nothing.
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// A stop signal sent to the process is noted and ends nothing; the first one is what counts,
// and a wait it interrupts goes on. A SIGHUP the launch ignores (nohup) stays ignored, and
// SIGQUIT keeps its default action.
TEST(StopSignals, AreNotedNotFatal) {
  EXPECT_STREQ(stop_signal_name(SIGINT), "SIGINT");
  EXPECT_STREQ(stop_signal_name(SIGTERM), "SIGTERM");
  EXPECT_STREQ(stop_signal_name(SIGHUP), "SIGHUP");
  EXPECT_STREQ(stop_signal_name(SIGQUIT), "signal");
  // The note belongs to the whole process and is never cleared here, so no earlier test in the
  // same process may have caused a stop signal.
  ASSERT_EQ(stop_signal_received(), 0);
  signal(SIGHUP, SIG_IGN);
  ASSERT_TRUE(install_stop_signals());
  EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
  EXPECT_EQ(action_of(SIGQUIT), SIG_DFL);
  // With SIGHUP no longer ignored, the second install takes it over, so the order of these two
  // halves matters.
  signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(install_stop_signals());
  EXPECT_NE(action_of(SIGHUP), SIG_DFL);
  EXPECT_EQ(action_of(SIGHUP), action_of(SIGTERM));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A read blocked on a pipe while the signal comes to its thread: it is restarted and gets the byte.
  const pthread_t reader = pthread_self();
  // The first pause gives the main thread time to block in read(); the second keeps the signal and
  // the byte apart, so the read has to survive the interruption before there is data.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Aimed at the reading thread, since a signal sent to the process could be delivered to the
    // writer and interrupt nothing.
    pthread_kill(reader, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(pipe_fds[1], "x", 1), 1);
  });
  char byte = 0;
  // Without a restart this would return -1 with EINTR.
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 1);
  writer.join();
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(stop_signal_received(), SIGTERM);
  // raise() returns only after the handler has run, so the next check already sees its effect:
  // SIGTERM came first and stays.
  raise(SIGINT);
  EXPECT_EQ(stop_signal_received(), SIGTERM);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}
