/* Prints each formatter case through the PowerPC C library, one hex-encoded line per case:
   the expected output of the guest formatter. Run under qemu-ppc at build time. */
#include <stdio.h>

#define I(x) (int)(x)
#define U(x) (unsigned)(x)
#define L(x) (long long)(x)
#define D(x) (double)(x)
#define S(x) x

static void emit(int n, const char* text, int length) {
  printf("%d ", n);
  for (int i = 0; i < length; ++i) printf("%02x", (unsigned char)text[i]);
  printf("\n");
}

int main(void) {
  char buffer[4096];
  int length;
#define CASE(n, ...)                                          \
  length = snprintf(buffer, sizeof buffer, __VA_ARGS__);      \
  emit(n, buffer, length);
#include "printf_cases.h"
  return 0;
}
