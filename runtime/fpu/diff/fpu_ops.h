/* Record layout shared by the PowerPC differential program and the host test. Fields are in
   the PowerPC's byte order (big-endian); the host swaps them. */
#ifndef ZARN_FPU_DIFF_FPU_OPS_H
#define ZARN_FPU_DIFF_FPU_OPS_H

enum {
  FPU_OP_FADD, FPU_OP_FSUB, FPU_OP_FMUL, FPU_OP_FDIV,
  FPU_OP_FADDS, FPU_OP_FSUBS, FPU_OP_FMULS, FPU_OP_FDIVS, FPU_OP_FRSP,
  FPU_OP_FMADD, FPU_OP_FMSUB, FPU_OP_FNMADD, FPU_OP_FNMSUB,
  FPU_OP_FMADDS, FPU_OP_FMSUBS, FPU_OP_FNMADDS, FPU_OP_FNMSUBS,
  FPU_OP_FCTIW, FPU_OP_FCTIWZ, FPU_OP_FCMPU, FPU_OP_FCMPO,
  FPU_OP_COUNT
};

#define FPU_OPS_MAX_RECORDS 65536
/* The target register's value before the instruction: a result that was not written. */
#define FPU_OPS_SENTINEL 0x4045000000000000ull

struct FpuOpIn {
  unsigned int op;
  unsigned int fpscr;
  unsigned long long a, b, c;
};

struct FpuOpOut {
  unsigned long long result;
  unsigned int fpscr;
  unsigned int cr;
};

#endif
