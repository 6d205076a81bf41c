/* The reference program: the title's kernels as a static Linux executable for qemu-ppc,
   printing the same lines as the title does through OSReport. */
#include "kernels.h"

int linux_write(int fd, const void* buffer, unsigned length);

void kernel_print(const char* line) {
  unsigned n = 0;
  while (line[n]) ++n;
  linux_write(1, line, n);
}

int reference_main(void) {
  kernels_run_all();
  return 0;
}
