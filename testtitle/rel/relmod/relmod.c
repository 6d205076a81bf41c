/* REL module 1: C code that calls into the main program (module 0), keeps function
   pointers and a table in its data (absolute relocations) and state in its BSS. */
#include "kernels.h"
#include "main/title.h"
#include "os/os.h"

static u32 step_add(u32 x) { return x + 0x1234; }
static u32 step_mul(u32 x) { return x * 2654435761u; }
static u32 step_mix(u32 x) { return x ^ (x >> 13) ^ (x << 7); }

static u32 (*const steps[])(u32) = {step_add, step_mul, step_mix, step_mul};
static const char* const names[] = {"add", "mul", "mix", "mul"};
static u32 calls; /* BSS: zero after OSLink */
static u8 scratch[64];

static u32 relmod_run(u32 argument) {
  u32 value = argument, i;
  for (i = 0; i < 4; ++i) {
    value = steps[i](value);
    OSReport("relmod: %s -> %08X\n", names[i], value);
  }
  for (i = 0; i < sizeof scratch; ++i) scratch[i] = (u8)(value >> (i & 24));
  ++calls;
  return kernel_crc32(scratch, sizeof scratch) ^ calls;
}

void _prolog(void) {
  OSReport("relmod: prolog, calls %u\n", calls);
  title_module_ready("relmod", relmod_run);
}

void _epilog(void) { OSReport("relmod: epilog, calls %u\n", calls); }

void _unresolved(void) {
  OSReport("relmod: call to an unresolved function\n");
  for (;;) {
  }
}
