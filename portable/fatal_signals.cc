#include "portable/fatal_signals.h"

#include <setjmp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace zarn::sys {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS};

std::atomic<FatalSignalFn> g_callback{nullptr};

struct GuardFrame {
  sigjmp_buf jump;
  FaultInfo fault;
  GuardFrame* outer;
};
// Initial-exec TLS: reading it in a signal handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_guard = nullptr;

// Ends the process by `signal` as the system would have without a handler. A fault raised by
// an instruction faults again when the handler returns; everything else is raised anew, and
// stays pending until the handler returns (the handler blocks its own signal).
void end_by_default(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  ucontext_t* uc = static_cast<ucontext_t*>(context);
  // A guard catches what its own code raised (a fault of an instruction), nothing sent.
  GuardFrame* guard = t_guard;
  if (guard && info && info->si_code > 0) {
    guard->fault = fault_info(info, uc);
    guard->fault.signal = signal;
    t_guard = guard->outer;
    siglongjmp(guard->jump, 1);
  }
  if (FatalSignalFn callback = g_callback.load(std::memory_order_acquire)) callback(signal, info, uc);
  end_by_default(signal);
}

}  // namespace

void (*fatal_signal_entry())(int, siginfo_t*, void*) { return on_fatal_signal; }

const int* fatal_signals(size_t* count) {
  *count = sizeof kFatalSignals / sizeof kFatalSignals[0];
  return kFatalSignals;
}

bool install_fatal_signal_handler(FatalSignalFn callback) {
  g_callback.store(callback, std::memory_order_release);
  bool ok = true;
  for (int signal : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ok &= sigaction(signal, &action, nullptr) == 0;
  }
  return ok;
}

bool install_alternate_signal_stack(size_t bytes) {
  const size_t size = bytes < size_t(MINSIGSTKSZ) ? size_t(MINSIGSTKSZ) : bytes;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, size);
    return false;
  }
  return true;
}

bool run_guarded(void (*fn)(void*), void* arg, FaultInfo* fault) {
  GuardFrame frame;
  frame.outer = t_guard;
  if (sigsetjmp(frame.jump, 1) != 0) {
    // t_guard was set back to the outer frame by the handler.
    if (fault) *fault = frame.fault;
    return false;
  }
  t_guard = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(arg);
  t_guard = frame.outer;
  return true;
}

FaultInfo fault_info(const siginfo_t* info, const ucontext_t* context) {
  FaultInfo f;
  if (info) {
    f.signal = info->si_signo;
    f.code = info->si_code;
    f.address = reinterpret_cast<uint64_t>(info->si_addr);
  }
  if (context) f.ip = uint64_t(context->uc_mcontext.gregs[REG_RIP]);
  return f;
}

uint32_t current_thread_id() { return uint32_t(syscall(SYS_gettid)); }

}  // namespace zarn::sys
