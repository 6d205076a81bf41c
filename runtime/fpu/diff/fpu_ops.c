/* PowerPC side of the floating-point differential test, run under qemu-ppc: reads records
   (operation, FPSCR, three operands) from stdin, executes each instruction with that FPSCR and
   writes the result register, the FPSCR and CR back to stdout. Built with the title's cross
   tools and started through the reference program's _start (reference_main). */
#include "fpu_ops.h"

int linux_read(int fd, void* buffer, unsigned length);
int linux_write(int fd, const void* buffer, unsigned length);

static struct FpuOpIn in[FPU_OPS_MAX_RECORDS];
static struct FpuOpOut out[FPU_OPS_MAX_RECORDS];

typedef union {
  double d;
  unsigned long long u;
} Bits;

/* qemu sets FX when mtfsf turns exception bits on; the inputs never have FX set, so it is
   cleared again before the instruction. */
#define SEQ(insn, operands) \
  "mtfsf 0xff,%[f]\n\tmtfsb0 0\n\t" insn " " operands "\n\tmffs %[o]\n\tmfcr %[cr]"
#define BIN(insn)                                                                   \
  __asm__ volatile(SEQ(insn, "%[r],%[a],%[b]")                                      \
                   : [r] "+f"(r.d), [o] "=&f"(o.d), [cr] "=&r"(cr)                  \
                   : [a] "f"(a.d), [b] "f"(b.d), [f] "f"(f.d))
#define TERN(insn)                                                                  \
  __asm__ volatile(SEQ(insn, "%[r],%[a],%[c],%[b]")                                 \
                   : [r] "+f"(r.d), [o] "=&f"(o.d), [cr] "=&r"(cr)                  \
                   : [a] "f"(a.d), [b] "f"(b.d), [c] "f"(c.d), [f] "f"(f.d))
#define UN(insn)                                                                    \
  __asm__ volatile(SEQ(insn, "%[r],%[b]")                                           \
                   : [r] "+f"(r.d), [o] "=&f"(o.d), [cr] "=&r"(cr)                  \
                   : [b] "f"(b.d), [f] "f"(f.d))
#define CMP(insn)                                                                   \
  __asm__ volatile(SEQ(insn, "1,%[a],%[b]")                                         \
                   : [o] "=&f"(o.d), [cr] "=&r"(cr)                                 \
                   : [a] "f"(a.d), [b] "f"(b.d), [f] "f"(f.d))

static void run(const struct FpuOpIn* x, struct FpuOpOut* y) {
  Bits a, b, c, f, r, o;
  unsigned cr = 0;
  a.u = x->a;
  b.u = x->b;
  c.u = x->c;
  f.u = x->fpscr;
  r.u = FPU_OPS_SENTINEL;
  o.u = 0;
  switch (x->op) {
    case FPU_OP_FADD: BIN("fadd"); break;
    case FPU_OP_FSUB: BIN("fsub"); break;
    case FPU_OP_FMUL: BIN("fmul"); break;
    case FPU_OP_FDIV: BIN("fdiv"); break;
    case FPU_OP_FADDS: BIN("fadds"); break;
    case FPU_OP_FSUBS: BIN("fsubs"); break;
    case FPU_OP_FMULS: BIN("fmuls"); break;
    case FPU_OP_FDIVS: BIN("fdivs"); break;
    case FPU_OP_FRSP: UN("frsp"); break;
    case FPU_OP_FMADD: TERN("fmadd"); break;
    case FPU_OP_FMSUB: TERN("fmsub"); break;
    case FPU_OP_FNMADD: TERN("fnmadd"); break;
    case FPU_OP_FNMSUB: TERN("fnmsub"); break;
    case FPU_OP_FMADDS: TERN("fmadds"); break;
    case FPU_OP_FMSUBS: TERN("fmsubs"); break;
    case FPU_OP_FNMADDS: TERN("fnmadds"); break;
    case FPU_OP_FNMSUBS: TERN("fnmsubs"); break;
    case FPU_OP_FCTIW: UN("fctiw"); break;
    case FPU_OP_FCTIWZ: UN("fctiwz"); break;
    case FPU_OP_FCMPU: CMP("fcmpu"); break;
    case FPU_OP_FCMPO: CMP("fcmpo"); break;
    default: break;
  }
  y->result = r.u;
  y->fpscr = (unsigned)o.u;
  y->cr = cr;
}

int reference_main(void) {
  unsigned total = 0;
  char* dst = (char*)in;
  for (;;) {
    unsigned room = sizeof in - total;
    if (room == 0) break;
    int n = linux_read(0, dst + total, room);
    if (n <= 0) break;
    total += (unsigned)n;
  }
  unsigned count = total / sizeof in[0];
  for (unsigned i = 0; i < count; ++i) run(&in[i], &out[i]);
  const char* src = (const char*)out;
  unsigned left = count * sizeof out[0];
  while (left > 0) {
    int n = linux_write(1, src, left);
    if (n <= 0) return 1;
    src += n;
    left -= (unsigned)n;
  }
  return 0;
}
