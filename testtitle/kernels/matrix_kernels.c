/* A frame-style kernel: 16x16 single-precision matrix products, the inner loop a chain of
   multiply-adds as game code runs them for skinning and transforms. Not part of the title's
   own run: the kernels benchmark calls it, reads its line and times it per multiply-add. */
#include "kernels.h"

#define MATRIX_N 16

static float matrix_a[MATRIX_N * MATRIX_N], matrix_b[MATRIX_N * MATRIX_N], matrix_c[MATRIX_N * MATRIX_N];

static void matrix_multiply(float* c, const float* a, const float* b) {
  int i, j, k;
  for (i = 0; i < MATRIX_N; ++i) {
    for (j = 0; j < MATRIX_N; ++j) {
      float s = 0.0f;
      for (k = 0; k < MATRIX_N; ++k) s += a[i * MATRIX_N + k] * b[k * MATRIX_N + j];
      c[i * MATRIX_N + j] = s;
    }
  }
}

void matrix_kernels_run(void) {
  uint32_t state = kernel_seed, hash = 0;
  int i, round;
  for (i = 0; i < MATRIX_N * MATRIX_N; ++i) {
    matrix_a[i] = (float)(kernel_next(&state) >> 8) / 16777216.0f - 0.5f;
    matrix_b[i] = (float)(kernel_next(&state) >> 8) / 16777216.0f - 0.5f;
  }
  for (round = 0; round < MATRIX_KERNEL_ROUNDS; ++round) {
    matrix_multiply(matrix_c, matrix_a, matrix_b);
    /* The next round multiplies by the product, kept in range. */
    for (i = 0; i < MATRIX_N * MATRIX_N; ++i) matrix_a[i] = matrix_c[i] * 0.25f;
  }
  for (i = 0; i < MATRIX_N * MATRIX_N; ++i) hash = kernel_fold_float(hash, matrix_c[i]);
  kernel_report("fp_matmul16", hash);
}
