/* Runs the title's OSLink under qemu-ppc on a REL file read from standard input and writes
   {buffer address, BSS address, OSLink's result, file size} and the linked buffer to
   standard output, so a host test can compare it with an independent relocation. */
#include "os/os.h"

int linux_read(int fd, void* buffer, unsigned length);
int linux_write(int fd, const void* buffer, unsigned length);

/* The OS module list words, at the address the build gives OS_MODULE_LIST_HEAD. */
u32 lowmem_words[2] __attribute__((section(".lowmem")));

static u8 module[0x10000] __attribute__((aligned(64)));
static u8 bss[0x4000] __attribute__((aligned(64)));

int reference_main(void) {
  u32 size = 0, head[4];
  int n;
  while (size < sizeof module && (n = linux_read(0, module + size, sizeof module - size)) > 0) size += (u32)n;
  head[0] = (u32)module;
  head[1] = (u32)bss;
  head[2] = (u32)OSLink((OSModuleInfo*)module, bss);
  head[3] = size;
  linux_write(1, head, sizeof head);
  linux_write(1, module, size);
  return 0;
}
