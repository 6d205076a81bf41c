/* String loads and stores (lswi, lswx, stswi, stswx) over their edge cases: byte order, a
   last partial register, a count of 0 and of 32 (NB = 0), the wrap from r31 to r0, XER's
   byte count, misaligned addresses and rA = 0. Each case of strings.S runs on registers and
   memory set up here, at two offsets and, for the indexed forms, several byte counts; one line
   per case reports a hash of r0-r31, XER and the memory. Run under qemu-ppc as the reference
   and translated by the tests. */
#include "differential.h"

u32 str_in[33], str_out[33]; /* r0-r31, then XER: before and after the case */
unsigned char str_mem[256];

typedef struct {
  const char* name;
  void (*run)(void);
  unsigned ra, rb; /* the case's address registers; rA 0 means the form with no base */
  u32 max_count;   /* indexed forms: the largest count whose registers leave rA and rB alone */
} Case;

#define CASE(fn, ra, rb, max) void fn(void);
#define CASES(X)                         \
  X(s_lswi_1, 3, 0, 0)                   \
  X(s_lswi_4, 3, 0, 0)                   \
  X(s_lswi_7, 3, 0, 0)                   \
  X(s_lswi_32, 3, 0, 0)                  \
  X(s_lswi_wrap, 3, 0, 0)                \
  X(s_lswi_wrap_far, 10, 0, 0)           \
  X(s_lswx, 3, 4, 120)                   \
  X(s_lswx_wrap, 3, 4, 24)               \
  X(s_lswx_ra0, 0, 4, 108)               \
  X(s_stswi_1, 3, 0, 0)                  \
  X(s_stswi_4, 3, 0, 0)                  \
  X(s_stswi_7, 3, 0, 0)                  \
  X(s_stswi_32, 3, 0, 0)                 \
  X(s_stswi_wrap, 3, 0, 0)               \
  X(s_stswx, 3, 4, 120)                  \
  X(s_stswx_wrap, 3, 4, 24)              \
  X(s_stswx_ra0, 0, 4, 108)
CASES(CASE)
#undef CASE
#define CASE(fn, ra, rb, max) {#fn, fn, ra, rb, max},
static const Case kCases[] = {CASES(CASE)};
#undef CASE

static const u32 kCounts[] = {0, 1, 3, 4, 5, 8, 17, 24, 31, 108, 120};


/* One run: every register a distinct pattern, the address register at str_mem + offset (its
   value left out of the hash, since the program's address differs between the two builds). */
static u32 run_case(const Case* c, u32 offset, u32 xer, u32 h) {
  unsigned k, address_reg = c->ra ? c->ra : c->rb;
  for (k = 0; k < 32; ++k) str_in[k] = 0xA5000000u | (k << 16) | ((k * 7) << 8) | (k ^ 0x5A);
  for (k = 0; k < sizeof str_mem; ++k) str_mem[k] = (unsigned char)(k * 37 + 11);
  str_in[address_reg] = (u32)str_mem + offset;
  if (c->ra && c->rb) str_in[c->rb] = 2;
  str_in[32] = xer;
  c->run();
  for (k = 0; k < 33; ++k) h = fold(h, k == address_reg ? str_out[k] - (u32)str_mem : str_out[k]);
  for (k = 0; k < sizeof str_mem; ++k) h = fold(h, str_mem[k]);
  return h;
}

void strings_run(void) {
  unsigned i, j, offset;
  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const Case* c = &kCases[i];
    u32 h = 0x811C9DC5u;
    for (offset = 0; offset < 4; offset += 3) {
      if (!c->max_count) {
        h = run_case(c, offset, 0xA0000000u, h);
        continue;
      }
      for (j = 0; j < sizeof kCounts / sizeof kCounts[0]; ++j) {
        if (kCounts[j] <= c->max_count) h = run_case(c, offset, kCounts[j] | (j & 1 ? 0xA0000000u : 0), h);
      }
    }
    report(c->name, h);
  }
}
