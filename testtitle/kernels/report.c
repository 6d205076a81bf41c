/* Kernel result lines and the shared helpers. */
#include "kernels.h"

/* Volatile makes each read a real load, so the compiler cannot work out a kernel's result at build
   time. */
volatile uint32_t kernel_seed = 0x2545F491u;

uint32_t kernel_next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

uint32_t kernel_fold(uint32_t hash, uint32_t value) {
  int i;
  for (i = 0; i < 4; ++i) {
    /* Shifting takes the lowest byte first whatever the machine's byte order. */
    hash ^= (value >> (i * 8)) & 0xFF;
    hash *= 0x01000193u;
  }
  return hash;
}

uint32_t kernel_fold_double(uint32_t hash, double value) {
  union {
    double d;
    uint32_t w[2];
  } u;
  u.d = value;
  /* The words fold in memory order, so a big-endian machine folds the high half first. */
  return kernel_fold(kernel_fold(hash, u.w[0]), u.w[1]);
}

uint32_t kernel_fold_float(uint32_t hash, float value) {
  union {
    float f;
    uint32_t w;
  } u;
  u.f = value;
  return kernel_fold(hash, u.w);
}

void kernel_report(const char* name, uint32_t value) {
  /* The prefix takes 7 characters and the name is cut after 53, so the longest line needs 60 + 1 +
     8 + 1 + 1 = 71 bytes. */
  char line[80];
  const char* prefix = "kernel ";
  int n = 0, i;
  while (*prefix && n < 40) line[n++] = *prefix++;
  while (*name && n < 60) line[n++] = *name++;
  line[n++] = ' ';
  /* Highest digit first, zeros kept: 0x2A prints as 0000002A. */
  for (i = 7; i >= 0; --i) line[n++] = "0123456789ABCDEF"[(value >> (i * 4)) & 15];
  line[n++] = '\n';
  line[n] = 0;
  kernel_print(line);
}

void kernels_run_all(void) {
  int_kernels_run();
  fp_kernels_run();
  switch_kernels_run();
}
