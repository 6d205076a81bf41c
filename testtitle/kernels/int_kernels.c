/* Integer kernels: each exercises one family of instructions the translator must get right
   (shifts and rotates, carries, multiply-high, division, compares, jump tables, calls). */
#include "kernels.h"

/* Filled by k_crc32 and read again by k_bytes, so the order of those two kernels matters. */
static uint8_t buffer[4096];
static int32_t numbers[512];

/* Bitwise reflected CRC-32. The negated low bit is a mask of all ones or all zeros, which applies
   the polynomial without a branch. An empty input gives 0, and the ASCII digits "123456789" give
   0xCBF43926. */
uint32_t kernel_crc32(const uint8_t* bytes, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu, i;
  int bit;
  for (i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
  }
  return ~crc;
}

static uint32_t k_crc32(void) {
  uint32_t state = kernel_seed, i;
  for (i = 0; i < sizeof buffer; ++i) buffer[i] = (uint8_t)(kernel_next(&state) >> 24);
  return kernel_crc32(buffer, sizeof buffer);
}

/* Signed and unsigned products share their low word but not the high one: 0xFFFFFFFF x 2 has high
   word 1 unsigned and 0xFFFFFFFF signed. */
static uint32_t k_multiply(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  for (i = 0; i < 2000; ++i) {
    uint32_t a = kernel_next(&state), b = kernel_next(&state);
    uint64_t u = (uint64_t)a * b;
    int64_t s = (int64_t)(int32_t)a * (int32_t)b;
    hash = kernel_fold(hash, (uint32_t)(u >> 32) ^ (uint32_t)u);
    hash = kernel_fold(hash, (uint32_t)((uint64_t)s >> 32) + a * b);
  }
  return hash;
}

static uint32_t k_divide(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  for (i = 0; i < 2000; ++i) {
    /* The growing shift gives divisors of every size, and at large shifts b can become 0. */
    uint32_t a = kernel_next(&state), b = kernel_next(&state) >> (i & 31);
    /* Taken from b before zero is replaced: b = 0x4000 gives sb = 0 and b = 0x3FFF gives -1, the
       two values changed below. */
    int32_t sa = (int32_t)a, sb = (int32_t)(b - 0x4000u);
    if (b == 0) b = 7;
    if (sb == 0 || sb == -1) sb = -3; /* no divide by zero, no INT_MIN / -1 */
    hash = kernel_fold(hash, a / b);
    hash = kernel_fold(hash, a % b);
    hash = kernel_fold(hash, (uint32_t)(sa / sb));
    /* C division truncates towards zero, so the remainder takes the sign of sa: -7 / 3 is -2 with
       remainder -1. */
    hash = kernel_fold(hash, (uint32_t)(sa % sb));
  }
  return hash;
}

static uint32_t k_int64(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  uint64_t acc = 0x0123456789ABCDEFull;
  int64_t sacc = -5;
  for (i = 0; i < 1000; ++i) {
    uint64_t x = (uint64_t)kernel_next(&state) << 32 | kernel_next(&state);
    /* Setting the low bit keeps the divisor from being zero. */
    uint64_t d = (x >> (i & 31)) | 1;
    acc += x;
    acc -= x >> 3;
    acc ^= acc << 13;
    /* Rotates right by i % 63. The left shift is split in two because a count of 0 would otherwise
       need a shift by 64, which is undefined; split, it gives 0 and acc stays unchanged. */
    acc = (acc >> (i % 63)) | (acc << (63 - i % 63) << 1);
    /* Computed in unsigned arithmetic, where wrapping is defined; signed overflow would not be. */
    sacc = (int64_t)((uint64_t)sacc * 3 - (x >> 40));
    hash = kernel_fold(hash, (uint32_t)(acc >> 32) ^ (uint32_t)acc);
    hash = kernel_fold(hash, (uint32_t)(x / d) ^ (uint32_t)(x % d));
    hash = kernel_fold(hash, (uint32_t)(sacc / 1000003) ^ (uint32_t)((uint64_t)sacc >> 32));
    hash = kernel_fold(hash, (uint32_t)((int64_t)x >> (i & 63)));
  }
  return hash;
}

/* The widths add up to 32 bits. Stores keep only the low bits, so b wraps at 2048, c at 8 and d at
   8192. */
typedef struct Fields {
  uint32_t a : 5, b : 11, c : 3, d : 13;
} Fields;

static uint32_t k_bits(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  Fields f = {0, 0, 0, 0};
  for (i = 0; i < 2000; ++i) {
    uint32_t x = kernel_next(&state), n = i & 31, pop = 0, y;
    /* The mask turns the count 32 into 0 when n is 0, so x is ORed with itself rather than shifted
       by its full width. */
    uint32_t rot = (x << n) | (x >> ((32 - n) & 31));
    hash = kernel_fold(hash, rot);
    /* __builtin_clz is undefined for 0, so that case supplies 32 itself. */
    hash = kernel_fold(hash, x ? (uint32_t)__builtin_clz(x) : 32);
    hash = kernel_fold(hash, __builtin_bswap32(x));
    /* Each pass clears the lowest set bit, so the loop runs once per set bit: 1100 becomes 1000,
       then 0, giving 2. */
    for (y = x; y; y &= y - 1) ++pop;
    hash = kernel_fold(hash, pop);
    f.a = x;
    f.b += x >> 7;
    f.c ^= x >> 13;
    f.d = f.d * 3 + (x >> 19);
    hash = kernel_fold(hash, f.a + f.b * 3 + f.c * 5 + f.d * 7);
    hash = kernel_fold(hash, (uint32_t)((int32_t)x >> n) ^ (x & 0x00FFFF00u) >> 8);
  }
  return hash;
}

static uint32_t k_sort(void) {
  uint32_t state = kernel_seed, hash = 0;
  int i, j;
  /* The shift is applied to the signed value, so about half the numbers stay negative and the sort
     needs signed compares. */
  for (i = 0; i < 512; ++i) numbers[i] = (int32_t)kernel_next(&state) >> 8;
  for (i = 1; i < 512; ++i) {
    int32_t v = numbers[i];
    /* j is tested before numbers[j] is read, since it reaches -1 when v belongs at the front. */
    for (j = i - 1; j >= 0 && numbers[j] > v; --j) numbers[j + 1] = numbers[j];
    numbers[j + 1] = v;
  }
  /* Adding the index ties each value to its place in the sorted order. */
  for (i = 0; i < 512; ++i) hash = kernel_fold(hash, (uint32_t)numbers[i] + (uint32_t)i);
  return hash;
}

/* A small interpreter: a dense switch becomes a jump table. */
static uint32_t k_switch(void) {
  uint32_t state = kernel_seed, acc = 1, hash = 0, i;
  for (i = 0; i < 5000; ++i) {
    /* The top four bits give 0 to 15; values 11 to 15 share the default, which folds acc without
       changing it. */
    switch (kernel_next(&state) >> 28) {
      case 0: acc += 3; break;
      case 1: acc *= 5; break;
      case 2: acc ^= acc >> 3; break;
      case 3: acc -= i; break;
      case 4: acc = (acc << 7) | (acc >> 25); break;
      case 5: acc |= 0x100; break;
      case 6: acc &= 0xFFFF0FFFu; break;
      case 7: acc = ~acc; break;
      case 8: acc += acc >> 16; break;
      case 9: acc = acc * 0x9E3779B1u; break;
      case 10: acc ^= 0x55AA55AAu; break;
      default: hash = kernel_fold(hash, acc); break;
    }
  }
  /* Catches the changes made to acc since the last default case. */
  return kernel_fold(hash, acc);
}

/* Plain double recursion, with no table, so the cost lies in the calls: fib(20) is 6765. */
static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* For m = 2 the result is 2n + 3, so ackermann(2, 3) is 9. The inner call's result becomes an
   argument of the outer one. */
static uint32_t ackermann(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static uint32_t k_calls(void) {
  uint32_t base = kernel_seed & 1; /* 1: keeps the arguments out of the compiler's reach */
  return kernel_fold(fib(20 + base), ackermann(2, 3 + base));
}

static uint32_t k_bytes(void) {
  uint32_t hash = 0, i;
  uint8_t copy[256];
  /* Reads what k_crc32 left in buffer; the largest index is 255 x 13 = 3315. */
  for (i = 0; i < 256; ++i) copy[i] = buffer[(i * 13) & 4095];
  /* The last i is 252, so the reads end at copy[254]. */
  for (i = 0; i + 3 < 256; i += 3) {
    int8_t sb = (int8_t)copy[i];
    /* Sign-extended when folded: bytes 0x80 and 0x01 give 0xFFFF8001. The halfword below takes its
       bytes in descending order and is zero-extended. */
    int16_t sh = (int16_t)(copy[i] << 8 | copy[i + 1]);
    uint16_t uh = (uint16_t)(copy[i + 2] << 8 | copy[i + 1]);
    hash = kernel_fold(hash, (uint32_t)(int32_t)sb);
    hash = kernel_fold(hash, (uint32_t)(int32_t)sh);
    hash = kernel_fold(hash, uh);
  }
  for (i = 0; i < 64; ++i) {
    /* Unsigned, so a negative difference wraps: 1 - 2 folds as 0xFFFFFFFF. */
    uint32_t a = (uint32_t)copy[i] - copy[255 - i];
    hash = kernel_fold(hash, a);
  }
  return hash;
}

static uint32_t k_compare(void) {
  uint32_t state = kernel_seed, hash = 0, i;
  for (i = 0; i < 3000; ++i) {
    int32_t a = (int32_t)kernel_next(&state), b = (int32_t)kernel_next(&state);
    uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    /* Example: a = -1, b = 1 sets bit 0 (signed less), bit 2 (larger as unsigned while negative)
       and bit 3 (only one is positive), so flags is 13. */
    uint32_t flags = (uint32_t)(a < b) | (uint32_t)(ua < ub) << 1 | (uint32_t)((a == b) || (ua > ub && a < 0)) << 2 |
                     (uint32_t)((a > 0) != (b > 0)) << 3;
    int32_t m = a < b ? a : b;
    uint32_t um = ua > ub ? ua : ub;
    hash = kernel_fold(hash, flags + (uint32_t)m + um);
  }
  return hash;
}

/* k_crc32 must run before k_bytes, which hashes the buffer it fills. The other kernels set up
   their own data from kernel_seed. */
void int_kernels_run(void) {
  kernel_report("int_crc32", k_crc32());
  kernel_report("int_multiply", k_multiply());
  kernel_report("int_divide", k_divide());
  kernel_report("int_int64", k_int64());
  kernel_report("int_bits", k_bits());
  kernel_report("int_sort", k_sort());
  kernel_report("int_switch", k_switch());
  kernel_report("int_calls", k_calls());
  kernel_report("int_bytes", k_bytes());
  kernel_report("int_compare", k_compare());
}
