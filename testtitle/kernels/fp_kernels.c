/* Scalar floating-point kernels: fused multiply-add (gcc fuses a*b+c), single rounding,
   division, conversions in both directions, special values and compares. Results are
   folded bit for bit, so any rounding difference shows. */
#include "kernels.h"

/* The shift leaves 24 bits, so the quotient by 2^24 is exact and lies in [0, 1). */
static double unit(uint32_t* state) { return (double)(kernel_next(state) >> 8) / 16777216.0; }

/* Evaluates the cosine series in x squared from the highest coefficient down, for x in [-3, 3).
   Each step is one multiply-add, so a product rounded separately can change the result. */
static uint32_t k_horner(void) {
  static const double c[8] = {1.0, -0.5, 0.041666666666666664, -0.001388888888888889,
                              2.48015873015873e-05, -2.755731922398589e-07, 2.08767569878681e-09,
                              -1.1470745597729725e-11};
  uint32_t state = kernel_seed, hash = 0, i;
  for (i = 0; i < 1000; ++i) {
    double x = unit(&state) * 6.0 - 3.0, x2 = x * x, r = c[7];
    int k;
    for (k = 6; k >= 0; --k) r = r * x2 + c[k];
    hash = kernel_fold_double(hash, r);
  }
  return hash;
}

static uint32_t k_matrix(void) {
  float m[16], r[16], t[16];
  uint32_t state = kernel_seed, hash = 0;
  int i, j, k, round;
  for (i = 0; i < 16; ++i) {
    m[i] = (float)unit(&state) - 0.5f;
    /* Indices 0, 5, 10 and 15 are the diagonal: r starts as the identity matrix. */
    r[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  for (round = 0; round < 50; ++round) {
    for (i = 0; i < 4; ++i)
      for (j = 0; j < 4; ++j) {
        float s = 0.0f;
        for (k = 0; k < 4; ++k) s += r[i * 4 + k] * m[k * 4 + j];
        /* The product goes to t because every element of a row of r is still needed for the rest
           of that row. */
        t[i * 4 + j] = s;
      }
    for (i = 0; i < 16; ++i) {
      r[i] = t[i] * 1.75f;
      hash = kernel_fold_float(hash, r[i]);
    }
  }
  return hash;
}

/* Newton's iteration with a fixed 30 steps and no convergence test, so each call makes the same
   number of divisions. For x = 9 the guesses run 4.5, 3.25, 3.0096 and on towards 3. */
static double newton_sqrt(double x) {
  double g = x > 1.0 ? x * 0.5 : 1.0;
  int i;
  for (i = 0; i < 30; ++i) g = 0.5 * (g + x / g);
  return g;
}

static uint32_t k_divide(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  float h = 0.0f;
  for (i = 0; i < 500; ++i) {
    double x = unit(&state) * 1000.0 + 1e-3;
    hash = kernel_fold_double(hash, newton_sqrt(x));
    h += 1.0f / (float)(i + 1);
    hash = kernel_fold_float(hash, h);
    /* The true difference is zero, so what gets folded is only the rounding of the division, the
       constant and the product. */
    hash = kernel_fold_double(hash, x / 3.0 - x * (1.0 / 3.0));
  }
  return hash;
}

static uint32_t k_convert(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  for (i = 0; i < 1000; ++i) {
    uint32_t raw = kernel_next(&state);
    int32_t si = (int32_t)raw;
    /* Dividing by 7 keeps the magnitude below 306,783,379, so the conversions of d to 32-bit
       integers below stay in range. */
    double d = (double)si / 7.0;
    float f = (float)d;
    hash = kernel_fold_double(hash, (double)si);
    /* Differs from the signed conversion when the top bit is set: 0xFFFFFFFF gives 4294967295 here
       and -1 above. */
    hash = kernel_fold_double(hash, (double)raw);
    hash = kernel_fold_float(hash, (float)raw);
    hash = kernel_fold_float(hash, f);
    hash = kernel_fold(hash, (uint32_t)(int32_t)d);
    hash = kernel_fold(hash, (uint32_t)(int32_t)(f * 0.5f));
    /* Made non-negative first, because converting a negative double to an unsigned type is
       undefined in C. */
    hash = kernel_fold(hash, (uint32_t)(d < 0 ? -d : d));
    hash = kernel_fold_double(hash, (double)((int64_t)si * 977));
    /* The product can exceed 32 bits, so it passes through int64_t and only the low word is
       folded. */
    hash = kernel_fold(hash, (uint32_t)(int64_t)(d * 4096.0));
  }
  return hash;
}

/* Volatile, so the compiler cannot work out 1/0 and 0/0 itself and the divisions happen at run
   time. */
static volatile double zero = 0.0;

static uint32_t k_special(void) {
  double z = zero, inf = 1.0 / z, nan = z / z, values[8];
  uint32_t hash = 0;
  int i, j;
  values[0] = inf;
  values[1] = -inf;
  values[2] = -z;
  values[3] = z;
  values[4] = 1e308;
  values[5] = 4.9e-324;
  values[6] = -2.5;
  values[7] = 3.0;
  for (i = 0; i < 8; ++i) {
    for (j = 0; j < 8; ++j) {
      double a = values[i], b = values[j];
      hash = kernel_fold_double(hash, a + b);
      hash = kernel_fold_double(hash, a * b);
      hash = kernel_fold_double(hash, a - b * 0.75);
      hash = kernel_fold_float(hash, (float)(a * b));
      /* Negative and positive zero compare equal, which gives 2 | 4 = 6; a smaller a gives 1 and a
         larger one 4. */
      hash = kernel_fold(hash, (uint32_t)(a < b) | (uint32_t)(a == b) << 1 | (uint32_t)(a >= b) << 2);
    }
    hash = kernel_fold(hash, (uint32_t)(values[i] != values[i]) | (uint32_t)(nan != nan) << 1);
    /* Negative zero is not below 0, so it keeps its sign bit here. */
    hash = kernel_fold_double(hash, values[i] < 0 ? -values[i] : values[i]);
  }
  return hash;
}

static uint32_t k_mandelbrot(void) {
  uint32_t hash = 0;
  int px, py;
  for (py = 0; py < 24; ++py) {
    for (px = 0; px < 32; ++px) {
      double cr = -2.0 + px * (2.5 / 32), ci = -1.25 + py * (2.5 / 24), zr = 0, zi = 0;
      int n = 0;
      while (n < 100 && zr * zr + zi * zi <= 4.0) {
        /* The new real part waits in t because zi still needs the old zr. At the first pixel c is
           (-2, -1.25), whose squared length 5.5625 passes 4 after one step, so n is 1. */
        double t = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = t;
        ++n;
      }
      hash = kernel_fold(hash, (uint32_t)n);
    }
  }
  return hash;
}

static uint32_t k_series(void) {
  double pi = 0.0, sign = 1.0;
  float fsum = 0.0f;
  uint32_t i, hash = 0;
  for (i = 0; i < 20000; ++i) {
    /* Leibniz series for pi: 4, then 4 - 4/3 = 2.667 and so on. Each sum depends on the previous
       one, so rounding accumulates in a fixed order. */
    pi += sign * 4.0 / (double)(2 * i + 1);
    sign = -sign;
    fsum = fsum * 0.999f + (float)i * 1e-4f;
  }
  hash = kernel_fold_double(hash, pi);
  return kernel_fold_float(hash, fsum);
}

void fp_kernels_run(void) {
  kernel_report("fp_horner", k_horner());
  kernel_report("fp_matrix", k_matrix());
  kernel_report("fp_divide", k_divide());
  kernel_report("fp_convert", k_convert());
  kernel_report("fp_special", k_special());
  kernel_report("fp_mandelbrot", k_mandelbrot());
  kernel_report("fp_series", k_series());
}
