/*
 * Turns a captured fault, a register set and the diagnostic event ring into report lines, appended
 * through ReportText::printf. Signal and code numbers become words through small constant tables,
 * while registers and error bits come straight from the saved context, so no state is kept between
 * calls. Memory around rip may be unmapped and ring slots may change while they are read; both are
 * checked piece by piece, and what cannot be read gets a placeholder instead of ending the
 * section.
 */
#include "host/crash/report_sections.h"

#include <cstdio>

#include "host/crash/crash_state.h"
#include "host/crash/report_text.h"
#include "portable/clock.h"
#include "portable/memory_map.h"
#include "runtime/log/diag.h"

namespace zarn::platform {
namespace {

// Must stay a multiple of 8: the dump steps in groups of eight from rip-32, and the marker is
// printed only when a group starts exactly at rip.
constexpr int kCodeBytesAround = 32;
constexpr uint64_t kStackOverflowReach = 64 * 1024;
// x86 page-fault error code bits in REG_ERR.
constexpr uint64_t kErrorWrite = 1u << 1, kErrorFetch = 1u << 4;

// Code numbers repeat between signals (SEGV_MAPERR, BUS_ADRALN and FPE_INTDIV are all 1), so each
// signal needs a table of its own.
struct CodeName {
  int code;
  const char* name;
};

// A miss gives null rather than "?", which lets the caller go on to another table.
const char* lookup(const CodeName* table, size_t n, int code) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].code == code) return table[i].name;
  return nullptr;
}

}  // namespace

const char* signal_name(int signal) {
  switch (signal) {
    case 0: return "no signal";
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGILL: return "illegal instruction";
    case SIGFPE: return "arithmetic error";
    case SIGTRAP: return "trace or breakpoint trap";
    case SIGABRT: return "abort";
    case SIGSYS: return "bad system call";
    default: return "?";
  }
}

const char* signal_code_name(int signal, int code, uint64_t address, uint64_t stack_pointer) {
  static const CodeName kSent[] = {{SI_USER, "sent by kill"}, {SI_QUEUE, "sent by sigqueue"},
                                   {SI_TKILL, "sent by the process itself"}, {SI_KERNEL, "sent by the kernel"}};
  static const CodeName kSegv[] = {{SEGV_MAPERR, "address not mapped"}, {SEGV_ACCERR, "access not permitted"},
                                   {SI_KERNEL, "general protection fault"}};
  static const CodeName kBus[] = {{BUS_ADRALN, "misaligned address"}, {BUS_ADRERR, "nonexistent physical address"},
                                  {BUS_OBJERR, "object-specific hardware error"}, {SI_KERNEL, "general protection fault"}};
  static const CodeName kIll[] = {{ILL_ILLOPC, "illegal opcode"},   {ILL_ILLOPN, "illegal operand"},
                                  {ILL_ILLADR, "illegal addressing mode"}, {ILL_ILLTRP, "illegal trap"},
                                  {ILL_PRVOPC, "privileged opcode"}, {ILL_PRVREG, "privileged register"},
                                  {ILL_COPROC, "coprocessor error"}, {ILL_BADSTK, "internal stack error"}};
  static const CodeName kFpe[] = {{FPE_INTDIV, "integer division by zero"}, {FPE_INTOVF, "integer overflow"},
                                  {FPE_FLTDIV, "floating-point division by zero"}, {FPE_FLTOVF, "floating-point overflow"},
                                  {FPE_FLTUND, "floating-point underflow"},  {FPE_FLTRES, "floating-point inexact result"},
                                  {FPE_FLTINV, "invalid floating-point operation"}, {FPE_FLTSUB, "subscript out of range"}};
  static const CodeName kTrap[] = {{TRAP_BRKPT, "breakpoint"}, {TRAP_TRACE, "trace trap"}};
  const char* name = nullptr;
  switch (signal) {
    case SIGSEGV:
      // An access within 64 KiB of rsp, on either side, counts as a stack overflow. With rsp
      // 0x7F0000020000, address 0x7F000001FFF8 qualifies; 0x7F0000000000 is 128 KiB below and gets
      // its name from the table. SI_KERNEL is kept out because no real address comes with it.
      if (code == SEGV_MAPERR || code == SEGV_ACCERR)
        if (address + kStackOverflowReach >= stack_pointer && address < stack_pointer + kStackOverflowReach)
          return "stack overflow";
      name = lookup(kSegv, sizeof kSegv / sizeof *kSegv, code);
      break;
    case SIGBUS: name = lookup(kBus, sizeof kBus / sizeof *kBus, code); break;
    case SIGILL: name = lookup(kIll, sizeof kIll / sizeof *kIll, code); break;
    case SIGFPE: name = lookup(kFpe, sizeof kFpe / sizeof *kFpe, code); break;
    case SIGTRAP: name = lookup(kTrap, sizeof kTrap / sizeof *kTrap, code); break;
    default: break;
  }
  // Sender codes can come with any signal, so they are tried last. The order matters for
  // SI_KERNEL: for SIGSEGV and SIGBUS the signal's own table has already answered "general
  // protection fault", while for SIGTRAP it ends here as "sent by the kernel".
  if (!name) name = lookup(kSent, sizeof kSent / sizeof *kSent, code);
  return name ? name : "?";
}

void write_fault_lines(ReportText& text, const CrashHandlerState& s, const FaultRecord& fault) {
  const uint64_t ip = uint64_t(fault.context.uc_mcontext.gregs[REG_RIP]);
  const uint64_t sp = uint64_t(fault.context.uc_mcontext.gregs[REG_RSP]);
  // Without a signal, `info` is not read and zeros stand in. Code 0 is also SI_USER, so the line
  // below prints "none" instead of looking it up, which would give "sent by kill".
  const int signal = fault.has_signal ? fault.info.si_signo : 0;
  const int code = fault.has_signal ? fault.info.si_code : 0;
  const uint64_t address = fault.has_signal ? reinterpret_cast<uint64_t>(fault.info.si_addr) : 0;
  char location[160];
  describe_host_address(s, ip, location, sizeof location);
  text.printf("signal %d (%s), code %d (%s)\n", signal, signal_name(signal), code,
              fault.has_signal ? signal_code_name(signal, code, address, sp) : "none");
  text.printf("at %p = %s\n", reinterpret_cast<void*>(ip), location);
  if (signal != SIGSEGV && signal != SIGBUS) return;
  // SI_KERNEL is positive, so it would pass the test for sent signals below and be reported as an
  // ordinary read or write of a meaningless address.
  if (code == SI_KERNEL) {
    text.printf("access of address 0x%016llX (the system gives no address for a general protection fault: "
                "non-canonical pointer or misaligned SSE access; decode the instruction from the code bytes below)\n",
                (unsigned long long)address);
    return;
  }
  if (code <= 0) return;  // sent, not raised by an access
  // Fetch is tested before write, and neither bit means a read: error 0x14 has bit 4 and gives
  // "execution", 0x6 has bit 1 and gives "write", 0x4 gives "read".
  const uint64_t error = uint64_t(fault.context.uc_mcontext.gregs[REG_ERR]);
  const char* kind = error & kErrorFetch ? "execution" : error & kErrorWrite ? "write" : "read";
  text.printf("%s of address 0x%016llX\n", kind, (unsigned long long)address);
}

void write_register_lines(ReportText& text, const ucontext_t& context) {
  const greg_t* g = context.uc_mcontext.gregs;
  const auto r = [g](int i) { return (unsigned long long)g[i]; };
  // A context without floating-point state has a null `fpregs`; mxcsr then shows as 0.
  const unsigned mxcsr = context.uc_mcontext.fpregs ? context.uc_mcontext.fpregs->mxcsr : 0;
  text.printf("rip %016llX rsp %016llX rbp %016llX\n", r(REG_RIP), r(REG_RSP), r(REG_RBP));
  text.printf("rax %016llX rbx %016llX rcx %016llX rdx %016llX\n", r(REG_RAX), r(REG_RBX), r(REG_RCX), r(REG_RDX));
  text.printf("rsi %016llX rdi %016llX r8  %016llX r9  %016llX\n", r(REG_RSI), r(REG_RDI), r(REG_R8), r(REG_R9));
  text.printf("r10 %016llX r11 %016llX r12 %016llX r13 %016llX\n", r(REG_R10), r(REG_R11), r(REG_R12), r(REG_R13));
  text.printf("r14 %016llX r15 %016llX eflags %08llX mxcsr %08X\n", r(REG_R14), r(REG_R15), r(REG_EFL), mxcsr);
  text.printf("code bytes around rip (rip-%d .. rip+%d, | = rip, ?? = unreadable):\n ", kCodeBytesAround,
              kCodeBytesAround);
  const uint64_t rip = uint64_t(g[REG_RIP]);
  for (int group = 0; group < 2 * kCodeBytesAround / 8; ++group) {
    // Group 4 of the eight starts at rip. Unsigned wrap-around keeps this true for low addresses:
    // after a call through a null pointer rip is 0, groups 0 to 3 fall at the top of the address
    // space and the marker still comes before group 4.
    const uint64_t at = rip - kCodeBytesAround + uint64_t(group) * 8;
    uint8_t bytes[8];
    // Reading group by group limits a failure to its own eight bytes, so code next to an unmapped
    // page is still shown.
    const bool readable = sys::safe_read(at, bytes, sizeof bytes);
    text.printf("%s", at == rip ? " | " : " ");
    for (uint8_t b : bytes) {
      if (readable) text.printf("%02X", b);
      else text.printf("??");
    }
  }
  text.printf("\n");
}

void write_event_ring_section(ReportText& text, uint64_t max_shown, uint64_t written_limit, uint64_t now) {
  uint32_t size = 0;
  uint64_t written = 0;
  const DiagSlot* ring = zarn_diag_ring(&size, &written);
  if (!ring || size == 0) {
    text.printf("(event ring disabled: ZARN_DIAG_EVENTS=0)\n");
    return;
  }
  // The limit is applied first, so later events enter neither the count nor the loop. With 1000
  // written, a ring of 256 and `max_shown` 50, indices 950 to 999 are listed.
  if (written > written_limit) written = written_limit;
  uint64_t shown = written < size ? written : size;
  if (shown > max_shown) shown = max_shown;
  text.printf("%llu events recorded, ring of %u, last %llu shown (seconds before the report, thread, event, values):\n",
              (unsigned long long)written, size, (unsigned long long)shown);
  for (uint64_t i = written - shown; i < written; ++i) {
    DiagEvent e;
    // The mask needs a power-of-two ring size. Sequences are one above the index: index 950 reads
    // slot 182 and expects 951. Had the ring gone round once more, the slot would hold 1207, and
    // the placeholder line is printed instead of the wrong event.
    if (zarn_diag_read(ring, uint32_t(i & (size - 1)), &e) && e.sequence == i + 1)
      text.printf("  -%9.4f %5u %-18s 0x%llX 0x%llX\n", sys::ticks_to_seconds(int64_t(now) - e.time), e.thread,
                  zarn_frame_event_name(e.kind), (unsigned long long)e.a, (unsigned long long)e.b);
    else
      text.printf("  (slot %llu being written or overwritten)\n", (unsigned long long)i);
  }
}

void write_event_ring_section(ReportText& text, uint64_t max_shown, uint64_t written_limit) {
  write_event_ring_section(text, max_shown, written_limit, sys::monotonic_ticks());
}

}  // namespace zarn::platform
