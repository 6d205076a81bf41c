/* Stand-in threads: the record keeping of the SDK's thread functions, simplified. The runtime
   replaces every function here with a native working on the same records. */
/* Every function ends in its own blr (no tail calls, no cold blocks moved behind it): the
   recognition scan starts functions after a blr. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "thread/thread.h"

/* Keeps the thread records and moves threads between wait queues and the 32 run queues, one for
   each priority. OSCreateThread leaves a thread suspended on the active list; OSResumeThread or
   OSWakeupThread passes it to make_ready, which queues it and raises the hint. __OSReschedule then
   calls SelectThread if the hint is set. Wait and run queues share the thread's one link field, so
   a thread can be on only one of them at a time. */
#define CURRENT_CONTEXT (*(OSContext* volatile*)0x800000D4)
#define CURRENT_CONTEXT_PHYS (*(volatile u32*)0x800000C0)
#define FPU_CONTEXT (*(OSContext* volatile*)0x800000D8)
#define ACTIVE_HEAD (*(OSThread* volatile*)0x800000DC)
#define ACTIVE_TAIL (*(OSThread* volatile*)0x800000E0)
#define CURRENT_THREAD (*(OSThread* volatile*)0x800000E4)

volatile u32 __OSRunQueueBits;
volatile u32 __OSRunQueueHint;
volatile s32 __OSReschedule_count;
void* volatile __OSSwitchThreadCallback;
volatile u32 __OSFpscrEnableBits;
OSThreadQueue __OSRunQueue[32];
OSContext __OSIdleContext;
void* __OSErrorTable[32];

static OSThread DefaultThread;
extern u8 _stack_addr[];

/* The code that called __OSThreadInit runs on as the default thread: running, priority 16,
   its context current, first in the active list. */
void __OSInitDefaultThread(void) {
  OSThread* thread = &DefaultThread;
  int i;
  for (i = 0; i < 32; ++i) __OSRunQueue[i].head = __OSRunQueue[i].tail = 0;
  thread->state = OS_THREAD_STATE_RUNNING;
  thread->attr = OS_THREAD_ATTR_DETACH;
  thread->priority = thread->base = 16;
  thread->suspend = 0;
  thread->val = (void*)-1;
  thread->queue = 0;
  OSInitThreadQueue(&thread->queueJoin);
  thread->queueMutex.head = thread->queueMutex.tail = 0;
  thread->stackBase = _stack_addr;
  thread->stackEnd = 0;
  thread->linkActive.next = thread->linkActive.prev = 0;
  ACTIVE_HEAD = ACTIVE_TAIL = thread;
  OSClearContext(&thread->context);
  /* Must come after OSClearContext, which drops the FPU owner if it is this context, and before
     OSSetCurrentContext, which compares against it to set the floating-point bit. */
  FPU_CONTEXT = &thread->context;
  OSSetCurrentContext(&thread->context);
  CURRENT_THREAD = thread;
}

void OSSetCurrentContext(OSContext* context) {
  CURRENT_CONTEXT = context;
  /* Clearing the top two bits gives the physical address: 0x80123400 becomes 0x00123400. */
  CURRENT_CONTEXT_PHYS = (u32)context & 0x3FFFFFFFu;
  /* 0x2000 is the floating-point enable bit of the machine state, so only the context that owns
     the FPU gets it. */
  if (FPU_CONTEXT == context) context->srr1 |= 0x2000;
  else context->srr1 &= ~0x2000u;
}

void OSClearContext(OSContext* context) {
  context->mode = 0;
  context->state = 0;
  if (FPU_CONTEXT == context) FPU_CONTEXT = 0;
}

void OSInitThreadQueue(OSThreadQueue* queue) { queue->head = queue->tail = 0; }

OSThread* OSGetCurrentThread(void) { return CURRENT_THREAD; }

void __OSReschedule(void) {
  if (__OSRunQueueHint) SelectThread(FALSE);
}

void OSYieldThread(void) {
  BOOL level = OSDisableInterrupts();
  SelectThread(TRUE);
  OSRestoreInterrupts(level);
}

/* Overwrites the thread's link and queue fields, so the thread must already be off its former
   queue. */
static void append(OSThreadQueue* queue, OSThread* thread) {
  OSThread* tail = queue->tail;
  if (tail) tail->link.next = thread;
  else queue->head = thread;
  thread->link.prev = tail;
  thread->link.next = 0;
  queue->tail = thread;
  thread->queue = queue;
}

static OSThread* take_head(OSThreadQueue* queue) {
  OSThread* head = queue->head;
  if (!head) return 0;
  queue->head = head->link.next;
  if (queue->head) queue->head->link.prev = 0;
  else queue->tail = 0;
  head->queue = 0;
  return head;
}

static void make_ready(OSThread* thread) {
  append(&__OSRunQueue[thread->priority], thread);
  /* Priority 0 is the top bit; priority 16 sets 0x00008000. */
  __OSRunQueueBits |= 0x80000000u >> thread->priority;
  __OSRunQueueHint = 1;
}

BOOL OSCreateThread(OSThread* thread, void* (*entry)(void*), void* param, void* stack, u32 size,
                    s32 priority, u16 attr) {
  u32 enable = __OSFpscrEnableBits;
  u32* frame;
  int i;
  /* The unsigned compare also rejects negative priorities, before the record is touched. */
  if ((u32)priority > 31) return FALSE;
  thread->state = OS_THREAD_STATE_READY;
  thread->attr = attr & 1u;
  thread->base = thread->priority = priority;
  /* Keeps the new thread off the run queues until OSResumeThread brings the count to 0. */
  thread->suspend = 1;
  thread->val = (void*)-1;
  thread->mutex = 0;
  OSInitThreadQueue(&thread->queueJoin);
  thread->queueMutex.head = thread->queueMutex.tail = 0;
  /* The stack argument is the high end, as stacks grow down. For 0x80400005 the frame starts at
     0x80400000 and r1 becomes 0x803FFFF8, where a zero word ends the back chain. */
  frame = (u32*)((u32)stack & ~7u);
  frame[-2] = 0;
  frame[-1] = 0;
  for (i = 0; i < 32; ++i) thread->context.gpr[i] = 0;
  thread->context.gpr[1] = (u32)(frame - 2);
  thread->context.gpr[3] = (u32)param;
  thread->context.srr0 = (u32)entry;
  thread->context.srr1 = 0x9032;
  /* When the entry function returns it lands in OSExitThread, with its result still in r3 as the
     exit value. */
  thread->context.lr = (u32)OSExitThread;
  thread->context.mode = thread->context.state = 0;
  if (__OSErrorTable[8]) thread->context.fpscr = (enable & 0xF8) | 4;
  thread->stackBase = stack;
  thread->stackEnd = (u32*)((u8*)stack - size);
  *thread->stackEnd = 0xDEADBABEu;
  thread->error = 0;
  thread->specific[0] = thread->specific[1] = 0;
  thread->linkActive.prev = ACTIVE_TAIL;
  thread->linkActive.next = 0;
  if (ACTIVE_TAIL) ACTIVE_TAIL->linkActive.next = thread;
  else ACTIVE_HEAD = thread;
  ACTIVE_TAIL = thread;
  return TRUE;
}

s32 OSResumeThread(OSThread* thread) {
  s32 old = thread->suspend;
  thread->suspend = old > 0 ? old - 1 : 0;
  /* Only the step from 1 to 0 queues the thread. One that is still waiting stays on its wait queue
     until OSWakeupThread takes it. */
  if (old == 1 && thread->state == OS_THREAD_STATE_READY) {
    make_ready(thread);
    __OSReschedule();
  }
  return old;
}

s32 OSSuspendThread(OSThread* thread) {
  s32 old = thread->suspend++;
  if (old == 0 && thread->state == OS_THREAD_STATE_RUNNING) {
    thread->state = OS_THREAD_STATE_READY;
    __OSRunQueueHint = 1;
    __OSReschedule();
  }
  return old;
}

void OSSleepThread(OSThreadQueue* queue) {
  OSThread* current = CURRENT_THREAD;
  if (current) {
    current->state = OS_THREAD_STATE_WAITING;
    append(queue, current);
  }
  /* A nonzero hint is what makes __OSReschedule call SelectThread. */
  __OSRunQueueHint = 1;
  __OSReschedule();
}

void OSWakeupThread(OSThreadQueue* queue) {
  OSThread* thread;
  /* Wakes all waiters, not just the first, so a woken thread must test its condition again, as the
     loops in OSSendMessage and OSReceiveMessage do. */
  while ((thread = take_head(queue)) != 0) {
    thread->state = OS_THREAD_STATE_READY;
    /* A suspended thread becomes ready but is not queued; OSResumeThread does that when its count
       reaches 0. */
    if (thread->suspend <= 0) make_ready(thread);
  }
  __OSReschedule();
}

void __OSUnlockAllMutex(OSThread* thread) {
  OSMutex* mutex;
  while ((mutex = thread->queueMutex.head) != 0) {
    thread->queueMutex.head = mutex->link.next;
    if (!thread->queueMutex.head) thread->queueMutex.tail = 0;
    /* The mutex is off the list and without an owner before its waiters wake, because
       OSWakeupThread may switch to one of them at once. */
    mutex->count = 0;
    mutex->thread = 0;
    OSWakeupThread(&mutex->queue);
  }
}

void OSExitThread(void* value) {
  OSThread* current = CURRENT_THREAD;
  if (current) {
    current->state = OS_THREAD_STATE_MORIBUND;
    /* Stored before the joiners wake, since the wake-up itself can reschedule. */
    current->val = value;
    __OSUnlockAllMutex(current);
    OSWakeupThread(&current->queueJoin);
  }
  __OSRunQueueHint = 2;
  __OSReschedule();
}

void OSCancelThread(OSThread* thread) {
  if (thread->state == 0) return;
  thread->state = OS_THREAD_STATE_MORIBUND;
  __OSUnlockAllMutex(thread);
  OSWakeupThread(&thread->queueJoin);
}
