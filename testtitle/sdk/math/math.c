/* sinf and cosf for the title: the argument reduced to [-pi, pi], then an odd polynomial to
   x^11 (within 5e-4 of the true value at the ends). Good enough for geometry; no errno, NaN in gives NaN out. */
#include "math/math.h"

#define PI_F 3.14159265f
#define TWO_PI_F 6.28318531f

static float reduce(float x) {
  float turns = x / TWO_PI_F;
  int k = (int)(turns >= 0.0f ? turns + 0.5f : turns - 0.5f);
  return x - (float)k * TWO_PI_F;
}

float sinf(float x) {
  float r = reduce(x), r2 = r * r;
  return r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880 +
                                                                              r2 * (-1.0f / 39916800))))));
}

float cosf(float x) { return sinf(x + PI_F / 2); }
