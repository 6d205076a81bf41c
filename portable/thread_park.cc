/*
 * Stops a thread by queueing it a signal that carries the slot's address; the handler copies the
 * registers into the slot and sleeps until the slot leaves the parked state. Requester and handler
 * share only the slot, whose atomic state decides by compare-exchange who wins when an answer, a
 * timeout and a release meet. The handler must be installed before the first request. The
 * remaining functions read /proc/self/task to list threads and to learn about one without stopping
 * it.
 */
#include "portable/thread_park.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "portable/event.h"
#include "portable/system_file.h"

namespace zarn::sys {
namespace {

// Real-time signals above the C library's own are free for the program.
int park_signal() { return SIGRTMIN + 3; }

// A parked thread gives itself back after this long even if nobody releases it, so that a
// holder that died can never keep it for ever.
constexpr int64_t kLongestPark = 120000;
// A waiter sleeps on the slot's state, so a change of give_up does not wake it; short sleeps bound
// how late it notices.
constexpr int64_t kPollMs = 1;

uint32_t own_tid() { return uint32_t(syscall(SYS_gettid)); }

void on_park_signal(int, siginfo_t* info, void* context) {
  ParkSlot* slot = static_cast<ParkSlot*>(info->si_value.sival_ptr);
  // The order of the tests matters: the slot is read only once the signal is known to have been
  // queued by this process.
  if (!slot || info->si_code != SI_QUEUE || info->si_pid != getpid() || slot->tid != own_tid()) return;
  // The copying state keeps await_park from withdrawing the request while the registers are half
  // written; a request already withdrawn fails here and leaves the slot untouched.
  uint32_t expected = ParkSlot::requested;
  if (!slot->state.compare_exchange_strong(expected, ParkSlot::copying, std::memory_order_acq_rel)) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  std::memcpy(&slot->context, uc, sizeof slot->context);
  if (uc->uc_mcontext.fpregs) std::memcpy(&slot->fpstate, uc->uc_mcontext.fpregs, sizeof slot->fpstate);
  // The copied pointer still refers to the signal frame on this thread's stack, so it is turned to
  // the slot's own copy.
  slot->context.uc_mcontext.fpregs = &slot->fpstate;
  slot->state.store(ParkSlot::parked, std::memory_order_release);
  futex_wake_all(&slot->state);
  const int64_t end = deadline_after_ms(kLongestPark);
  // The state is tested again after each wake, since a futex wait may also end early or time out.
  while (slot->state.load(std::memory_order_acquire) == ParkSlot::parked) {
    const int64_t left = ms_until(end);
    // The thread frees itself by the same exchange a holder uses, so if both try at once only one
    // gets true; the thread goes on either way.
    if (left == 0) {
      release_thread(slot);
      break;
    }
    futex_wait(&slot->state, ParkSlot::parked, left);
  }
}

// Reads /proc/self/task/<tid>/<file> into out (zero-terminated); false when unreadable or empty.
bool read_task_file(uint32_t tid, const char* file, char* out, size_t capacity) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/%s", tid, file);
  return read_system_file(path, out, capacity) > 0;
}

uint64_t hex_at(const char*& p) {
  while (*p == ' ') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return v;
    v = v * 16 + uint64_t(d);
  }
}

}  // namespace

bool install_park_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_park_signal;
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR; SA_ONSTACK
  // uses the thread's alternate signal stack where it has one.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(park_signal(), &action, nullptr) == 0;
}

bool request_park(ParkSlot* slot, uint32_t tid) {
  // The slot is filled in before the signal is sent, because the handler may run before the system
  // call returns here.
  slot->tid = tid;
  slot->state.store(ParkSlot::requested, std::memory_order_release);
  siginfo_t info{};
  info.si_signo = park_signal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_ptr = slot;
  // This call aims at one thread and still carries a pointer, which the handler takes from
  // si_value.
  if (syscall(SYS_rt_tgsigqueueinfo, getpid(), pid_t(tid), park_signal(), &info) != 0) {
    slot->state.store(ParkSlot::idle, std::memory_order_release);
    return false;
  }
  return true;
}

bool await_park(ParkSlot* slot, int64_t deadline, const std::atomic<uint32_t>* give_up) {
  for (;;) {
    const uint32_t state = slot->state.load(std::memory_order_acquire);
    if (state == ParkSlot::parked) return true;
    if (state == ParkSlot::idle) return false;  // released meanwhile (the holder gave up)
    const bool stop = give_up && give_up->load(std::memory_order_acquire);
    if (stop || ms_until(deadline) == 0) {
      uint32_t expected = ParkSlot::requested;
      // A failed exchange leaves the state actually found in `expected`. If the thread parked just
      // before the deadline, the next turn sees that and returns true, so a parked thread is not
      // left behind.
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

bool park_thread(ParkSlot* slot, uint32_t tid, int timeout_ms, const std::atomic<uint32_t>* give_up) {
  return request_park(slot, tid) && await_park(slot, deadline_after_ms(timeout_ms), give_up);
}

bool release_thread(ParkSlot* slot) {
  uint32_t expected = ParkSlot::parked;
  if (!slot->state.compare_exchange_strong(expected, ParkSlot::idle, std::memory_order_acq_rel)) return false;
  futex_wake_all(&slot->state);
  return true;
}


bool blocks_park_signal(uint32_t tid) {
  char status[4096];
  // An unreadable status counts as not blocking, so false is no proof that the thread will answer.
  if (!read_task_file(tid, "status", status, sizeof status)) return false;
  const char* blocked = std::strstr(status, "SigBlk:");
  if (!blocked) return false;
  const char* p = blocked + 7;
  while (*p == ' ' || *p == '\t') ++p;
  const uint64_t mask = hex_at(p);
  // Signal n is bit n - 1 of the mask: signal 37, for example, is bit 36.
  return (mask >> (park_signal() - 1)) & 1;
}

bool syscall_registers(uint32_t tid, uint64_t* sp, uint64_t* pc) {
  char line[256];
  if (!read_task_file(tid, "syscall", line, sizeof line) || std::strncmp(line, "running", 7) == 0) return false;
  // "nr a1 a2 a3 a4 a5 a6 sp pc" in a system call, "-1 sp pc" when blocked outside one.
  uint64_t fields[9];
  int count = 0;
  const char* p = line;
  if (*p == '-') {
    while (*p && *p != ' ') ++p;
    // The "-1" is skipped and a zero stands in its place, so both forms end in sp and pc: "-1
    // 7ffe10 4010a0" gives three fields, the last two being the pointers.
    fields[count++] = 0;
  }
  while (count < 9 && *p && *p != '\n') {
    while (*p == ' ') ++p;
    if (!*p || *p == '\n') break;
    const char* before = p;
    fields[count++] = hex_at(p);
    // Text that is not a number would leave p where it was, and the loop would never end.
    if (p == before) break;
  }
  if (count != 9 && count != 3) return false;
  *sp = fields[count - 2];
  *pc = fields[count - 1];
  return *pc != 0;
}


size_t list_threads(uint32_t* out, size_t capacity) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    // Records vary in size; each one's length leads to the next, and one read may return many.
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
      // Entries such as "." and ".." are not all digits and are passed over.
      bool digits = e->name[0] != 0;
      for (const char* c = e->name; *c; ++c) {
        if (*c < '0' || *c > '9') digits = false;
        else tid = tid * 10 + uint32_t(*c - '0');
      }
      // Once `out` is full, further threads are dropped, so a result equal to the capacity may
      // mean an incomplete list.
      if (digits && count < capacity) out[count++] = tid;
    }
  }
  close(fd);
  return count;
}

void thread_name_of(uint32_t tid, char* out, size_t capacity) {
  if (capacity == 0) return;
  if (!read_task_file(tid, "comm", out, capacity)) out[0] = 0;
  size_t length = std::strlen(out);
  while (length > 0 && out[length - 1] == '\n') out[--length] = 0;
}

}  // namespace zarn::sys
