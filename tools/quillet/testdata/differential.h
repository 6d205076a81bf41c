/* What the differential programs share: a running hash of their results and the line
   "name HASH" they print through vec_print (write(2) under qemu-ppc, the test's host function
   when translated). */
#ifndef QUILLET_TESTDATA_DIFFERENTIAL_H
#define QUILLET_TESTDATA_DIFFERENTIAL_H

typedef unsigned int u32;

void vec_print(const char* line);

static u32 fold(u32 h, u32 v) {
  int i;
  for (i = 0; i < 4; ++i) {
    h ^= (v >> (i * 8)) & 0xFF;
    h *= 0x01000193u;
  }
  return h;
}

static void report(const char* name, u32 value) {
  char line[64];
  int n = 0, i;
  while (*name && n < 40) line[n++] = *name++;
  line[n++] = ' ';
  for (i = 7; i >= 0; --i) line[n++] = "0123456789ABCDEF"[(value >> (i * 4)) & 15];
  line[n++] = '\n';
  line[n] = 0;
  vec_print(line);
}

#endif
