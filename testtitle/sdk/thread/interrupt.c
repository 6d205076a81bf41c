/* Stand-in interrupt bookkeeping: the handler table and the OS mask word in low memory. No
   hardware mask register exists here; the runtime's natives replace these functions. */
/* Every function ends in its own blr (no tail calls, no cold blocks moved behind it): the
   recognition scan starts functions after a blr. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "thread/thread.h"

#define OS_INTERRUPT_MASK (*(volatile u32*)0x800000C4)
#define USER_INTERRUPT_MASK (*(volatile u32*)0x800000C8)

typedef void (*OSInterruptHandler)(s16 interrupt, OSContext* context);
typedef void (*OSExceptionHandler)(u8 exception, OSContext* context);

static OSInterruptHandler* volatile InterruptHandlerTable;
static OSExceptionHandler ExceptionHandlers[16];

OSInterruptHandler __OSSetInterruptHandler(s16 interrupt, OSInterruptHandler handler) {
  OSInterruptHandler* table = InterruptHandlerTable;
  OSInterruptHandler old = table[interrupt];
  table[interrupt] = handler;
  return old;
}

OSInterruptHandler __OSGetInterruptHandler(s16 interrupt) {
  return InterruptHandlerTable[interrupt] ? InterruptHandlerTable[interrupt] : 0;
}

u32 __OSMaskInterrupts(u32 mask) {
  u32 old = OS_INTERRUPT_MASK;
  OS_INTERRUPT_MASK = old | mask;
  return old;
}

u32 __OSUnmaskInterrupts(u32 mask) {
  u32 old = OS_INTERRUPT_MASK;
  OS_INTERRUPT_MASK = old & ~mask;
  return old;
}

OSExceptionHandler __OSSetExceptionHandler(u8 exception, OSExceptionHandler handler) {
  OSExceptionHandler old = ExceptionHandlers[exception & 15];
  ExceptionHandlers[exception & 15] = handler;
  return old;
}

void ExternalInterruptHandler(u8 exception, OSContext* context) {
  (void)exception;
  OSLoadContext(context);
}

/* Last in the file: its loop may end in a backward branch. */
void __OSInterruptInit(void) {
  u32 i;
  InterruptHandlerTable = (OSInterruptHandler*)0x80003040;
  for (i = 0; i < 32; ++i) InterruptHandlerTable[i] = 0;
  OS_INTERRUPT_MASK = 0;
  USER_INTERRUPT_MASK = 0;
  __OSMaskInterrupts(0xFFFFFFE0u);
  __OSSetExceptionHandler(4, ExternalInterruptHandler);
}
