#include "portable/thread_park.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "portable/event.h"

namespace zarn::sys {
namespace {

// Real-time signals above the C library's own are free for the program.
int park_signal() { return SIGRTMIN + 3; }

// A parked thread gives itself back after this long even if nobody releases it, so that a
// holder that died can never keep it for ever.
constexpr int64_t kLongestPark = 120000;
constexpr int64_t kPollMs = 1;

uint32_t own_tid() { return uint32_t(syscall(SYS_gettid)); }

void on_park_signal(int, siginfo_t* info, void* context) {
  ParkSlot* slot = static_cast<ParkSlot*>(info->si_value.sival_ptr);
  if (!slot || info->si_code != SI_QUEUE || info->si_pid != getpid() || slot->tid != own_tid()) return;
  uint32_t expected = ParkSlot::requested;
  if (!slot->state.compare_exchange_strong(expected, ParkSlot::copying, std::memory_order_acq_rel)) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  std::memcpy(&slot->context, uc, sizeof slot->context);
  if (uc->uc_mcontext.fpregs) std::memcpy(&slot->fpstate, uc->uc_mcontext.fpregs, sizeof slot->fpstate);
  slot->context.uc_mcontext.fpregs = &slot->fpstate;
  slot->state.store(ParkSlot::parked, std::memory_order_release);
  futex_wake_all(&slot->state);
  const int64_t end = monotonic_ms() + kLongestPark;
  while (slot->state.load(std::memory_order_acquire) == ParkSlot::parked) {
    const int64_t left = end - monotonic_ms();
    if (left <= 0) {
      release_thread(slot);
      break;
    }
    futex_wait(&slot->state, ParkSlot::parked, left);
  }
}

}  // namespace

bool install_park_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_park_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(park_signal(), &action, nullptr) == 0;
}

bool park_thread(ParkSlot* slot, uint32_t tid, int timeout_ms, const std::atomic<uint32_t>* give_up) {
  slot->tid = tid;
  slot->state.store(ParkSlot::requested, std::memory_order_release);
  siginfo_t info{};
  info.si_signo = park_signal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_ptr = slot;
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), pid_t(tid), park_signal(), &info) != 0) {
    slot->state.store(ParkSlot::idle, std::memory_order_release);
    return false;
  }
  const int64_t end = monotonic_ms() + timeout_ms;
  for (;;) {
    const uint32_t state = slot->state.load(std::memory_order_acquire);
    if (state == ParkSlot::parked) return true;
    if (state == ParkSlot::idle) return false;  // released meanwhile (the holder gave up)
    const bool stop = give_up && give_up->load(std::memory_order_acquire);
    if (stop || monotonic_ms() >= end) {
      uint32_t expected = ParkSlot::requested;
      if (slot->state.compare_exchange_strong(expected, ParkSlot::idle, std::memory_order_acq_rel)) return false;
      if (expected == ParkSlot::copying) {  // the thread is saving its registers: a moment more
        futex_wait(&slot->state, ParkSlot::copying, kPollMs);
        continue;
      }
      continue;
    }
    futex_wait(&slot->state, state, kPollMs);
  }
}

bool release_thread(ParkSlot* slot) {
  uint32_t expected = ParkSlot::parked;
  if (!slot->state.compare_exchange_strong(expected, ParkSlot::idle, std::memory_order_acq_rel)) return false;
  futex_wake_all(&slot->state);
  return true;
}

size_t list_threads(uint32_t* out, size_t capacity) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
      at += e->length;
      uint32_t tid = 0;
      bool digits = e->name[0] != 0;
      for (const char* c = e->name; *c; ++c) {
        if (*c < '0' || *c > '9') digits = false;
        else tid = tid * 10 + uint32_t(*c - '0');
      }
      if (digits && count < capacity) out[count++] = tid;
    }
  }
  close(fd);
  return count;
}

void thread_name_of(uint32_t tid, char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, out, capacity - 1);
  close(fd);
  size_t length = n > 0 ? size_t(n) : 0;
  while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == 0)) --length;
  out[length] = 0;
}

}  // namespace zarn::sys
