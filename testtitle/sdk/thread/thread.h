/* Stand-in for the console OS's threads, scheduler, message queues and alarms, with the SDK's
   record layouts. The runtime replaces these with natives that work on the same records; the
   bodies here run only where no native sits. The shapes the runtime's locators read (which
   r13-relative store comes first, the registers at SelectThread's calls) are fixed in
   thread_asm.S. */
#ifndef SDK_THREAD_H
#define SDK_THREAD_H
#include "types.h"

/* Lays out the records that the thread, message and alarm code work on and declares the calls
   between them. An OSThread begins with its OSContext, so both have the same address. Each thread
   has separate links for its current queue and for the active list, and a list of the mutexes it
   holds. Message queues build on two thread queues, and alarms form a list of their own. The
   assembly code and the natives use the same records, so field order and sizes must not change. */
typedef struct OSContext {
  u32 gpr[32];
  u32 cr, lr, ctr, xer;
  f64 fpr[32];
  u32 fpscr_pad, fpscr;
  u32 srr0, srr1;
  u16 mode, state;
  u32 gqr[8];
  u32 psf_pad;
  f64 psf[32];
} OSContext;

typedef struct OSThread OSThread;
typedef struct OSMutex OSMutex;
typedef struct OSThreadQueue { OSThread* head; OSThread* tail; } OSThreadQueue;
typedef struct OSThreadLink { OSThread* next; OSThread* prev; } OSThreadLink;
typedef struct OSMutexQueue { OSMutex* head; OSMutex* tail; } OSMutexQueue;
typedef struct OSMutexLink { OSMutex* next; OSMutex* prev; } OSMutexLink;

/* The queue holds threads waiting for the mutex, and link chains it into its owner's queueMutex.
   __OSUnlockAllMutex resets the owner and count. */
struct OSMutex {
  OSThreadQueue queue;
  OSThread* thread;
  s32 count;
  OSMutexLink link;
};

struct OSThread {
  OSContext context;
  u16 state, attr;
  /* A suspend count above 0 keeps the thread off the run queues. Priority indexes __OSRunQueue and
     must stay within 0 to 31. */
  s32 suspend, priority, base;
  void* val;
  /* The queue that link currently belongs to; append sets it and take_head clears it. */
  OSThreadQueue* queue;
  OSThreadLink link;
  /* Threads waiting for this one to end, woken by OSExitThread and OSCancelThread. */
  OSThreadQueue queueJoin;
  OSMutex* mutex;
  OSMutexQueue queueMutex;
  OSThreadLink linkActive;
  u8* stackBase;
  /* The lowest word of the stack, while stackBase is its high end. */
  u32* stackEnd;
  s32 error;
  void* specific[2];
};

enum { OS_THREAD_STATE_READY = 1, OS_THREAD_STATE_RUNNING = 2, OS_THREAD_STATE_WAITING = 4,
       OS_THREAD_STATE_MORIBUND = 8 };
#define OS_THREAD_ATTR_DETACH 1u
#define OS_MESSAGE_NOBLOCK 0
#define OS_MESSAGE_BLOCK 1

typedef void* OSMessage;
typedef struct OSMessageQueue {
  OSThreadQueue queueSend;
  OSThreadQueue queueReceive;
  /* The caller's array: only the pointer is kept, so it must hold msgCount entries and outlive the
     queue. */
  OSMessage* msgArray;
  s32 msgCount;
  /* The oldest message. The next one goes to (firstIndex + usedCount) % msgCount: with 4 slots,
     first 3 and 2 used, that is slot 1. */
  s32 firstIndex;
  s32 usedCount;
} OSMessageQueue;

typedef s64 OSTime;
typedef struct OSAlarm OSAlarm;
typedef void (*OSAlarmHandler)(OSAlarm* alarm, OSContext* context);
struct OSAlarm {
  /* Nonzero marks the alarm as linked, and OSCancelAlarm relies on it. Run OSCreateAlarm first so
     that it starts at 0. */
  OSAlarmHandler handler;
  u32 tag;
  OSTime fire;
  OSAlarm* prev;
  OSAlarm* next;
  /* 0 for an alarm that fires once. */
  OSTime period;
  OSTime start;
};

/* thread_asm.S */
void __init_registers(void);
void __OSThreadInit(void);
s32 OSDisableScheduler(void);
s32 OSEnableScheduler(void);
s32 SelectThread(BOOL yield);
/* Returns the earlier state, to be handed back to OSRestoreInterrupts, so that pairs can nest. */
BOOL OSDisableInterrupts(void);
BOOL OSRestoreInterrupts(BOOL level);
OSTime OSGetTime(void);
void OSLoadContext(OSContext* context);
void __OSSaveFPUContext(u32 unused0, u32 unused1, OSContext* context);
void __OSLoadFPUContext(u32 unused0, OSContext* context);

/* thread.c */
void OSSetCurrentContext(OSContext* context);
void OSClearContext(OSContext* context);
void OSInitThreadQueue(OSThreadQueue* queue);
OSThread* OSGetCurrentThread(void);
void __OSReschedule(void);
void OSYieldThread(void);
BOOL OSCreateThread(OSThread* thread, void* (*entry)(void*), void* param, void* stack, u32 size,
                    s32 priority, u16 attr);
s32 OSResumeThread(OSThread* thread);
s32 OSSuspendThread(OSThread* thread);
void OSSleepThread(OSThreadQueue* queue);
void OSWakeupThread(OSThreadQueue* queue);
void OSExitThread(void* value);
void OSCancelThread(OSThread* thread);
void __OSUnlockAllMutex(OSThread* thread);

/* message.c */
void OSInitMessageQueue(OSMessageQueue* queue, OSMessage* array, s32 count);
BOOL OSSendMessage(OSMessageQueue* queue, OSMessage message, s32 flags);
BOOL OSReceiveMessage(OSMessageQueue* queue, OSMessage* message, s32 flags);

typedef struct OSAlarmQueue { OSAlarm* head; OSAlarm* tail; } OSAlarmQueue;
extern OSAlarmQueue __OSAlarmQueue;

/* alarm.c; InsertAlarm is in thread_asm.S */
void OSCreateAlarm(OSAlarm* alarm);
void InsertAlarm(OSAlarm* alarm, OSTime fire, OSAlarmHandler handler);
/* The tick is a delay added to the current time. */
void OSSetAlarm(OSAlarm* alarm, OSTime tick, OSAlarmHandler handler);
/* Start is an absolute time and the first firing is one period later: start 1000 with period 500
   gives 1500. */
void OSSetPeriodicAlarm(OSAlarm* alarm, OSTime start, OSTime period, OSAlarmHandler handler);
void OSCancelAlarm(OSAlarm* alarm);

/* Variables the runtime locates through the code above. */
extern volatile u32 __OSRunQueueBits;
extern volatile u32 __OSRunQueueHint;
extern volatile s32 __OSReschedule_count;
extern OSThreadQueue __OSRunQueue[32];
extern OSContext __OSIdleContext;

#endif
