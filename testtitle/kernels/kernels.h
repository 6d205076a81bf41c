/* Compute kernels of the test title. The same objects are linked into the title and into a
   static Linux program that runs under qemu-ppc; both print one line per kernel through
   kernel_print, so the qemu output is the expected output of the translated title. */
#ifndef TITLE_KERNELS_H
#define TITLE_KERNELS_H
#include <stdint.h>

/* Provided by the program that links the kernels: prints one finished line. */
void kernel_print(const char* line);

/* Formats "kernel <name> <value as 8 hex digits>\n" and prints it. */
void kernel_report(const char* name, uint32_t value);

/* Folds a value into a running 32-bit hash (FNV-1a style, word at a time). */
uint32_t kernel_fold(uint32_t hash, uint32_t value);
uint32_t kernel_fold_double(uint32_t hash, double value);
uint32_t kernel_fold_float(uint32_t hash, float value);

/* Pseudo-random numbers; the seed comes from memory so nothing folds at compile time. */
uint32_t kernel_next(uint32_t* state);
extern volatile uint32_t kernel_seed;

uint32_t kernel_crc32(const uint8_t* bytes, uint32_t length);

void int_kernels_run(void);
void fp_kernels_run(void);
void switch_kernels_run(void);
/* MATRIX_KERNEL_ROUNDS products of two 16x16 single-precision matrices: 4096 multiply-adds each. */
#define MATRIX_KERNEL_ROUNDS 16
void matrix_kernels_run(void);
void kernels_run_all(void);

#endif
