/* The title's thread program: a producer and a consumer on a message queue of 4, a thread that
   sleeps until a periodic alarm wakes it, a yielding thread, a detached thread that exits, the
   main thread joining the consumer, then polling a flag that a one-shot alarm sets. Every step
   prints through OSReport, so a run in cycle mode gives one fixed sequence. Needs __OSThreadInit
   to have run (the caller is then the default thread at priority 16). Call title_threads() from
   main. */
#include "os/os.h"
#include "thread/thread.h"

#define STACK_BYTES 4096
static u8 stacks[5][STACK_BYTES] __attribute__((aligned(8)));
static OSThread producer, consumer, sleeper, yielder, detached;
static OSMessageQueue queue;
static OSMessage slots[4];
static OSThreadQueue wake_queue;
static OSAlarm alarm, flag_alarm;
static volatile int alarm_count, alarm_flag;

static void* produce(void* arg) {
  int i;
  for (i = 1; i <= 6; ++i) {
    OSSendMessage(&queue, (OSMessage)i, OS_MESSAGE_BLOCK);
    OSReport("producer: sent %d\n", i);
  }
  return arg;
}

static void* consume(void* arg) {
  OSMessage m;
  int i, sum = 0;
  (void)arg;
  for (i = 0; i < 6; ++i) {
    OSReceiveMessage(&queue, &m, OS_MESSAGE_BLOCK);
    OSReport("consumer: got %d\n", (int)m);
    sum += (int)m;
  }
  return (void*)sum;
}

static void* sleep_until_alarm(void* arg) {
  OSReport("sleeper: waiting\n");
  OSSleepThread(&wake_queue);
  OSReport("sleeper: woken after %d alarms\n", alarm_count);
  return arg;
}

static void* yield_three_times(void* arg) {
  int i;
  for (i = 1; i <= 3; ++i) {
    OSReport("yielder: %d\n", i);
    OSYieldThread();
  }
  return arg;
}

static void* exit_early(void* arg) {
  OSReport("detached: exiting\n");
  OSExitThread(arg);
  OSReport("detached: never printed\n");
  return 0;
}

static void on_alarm(OSAlarm* a, OSContext* context) {
  (void)context;
  ++alarm_count;
  OSReport("alarm: %d\n", alarm_count);
  if (alarm_count == 3) OSWakeupThread(&wake_queue);
  if (alarm_count == 4) OSCancelAlarm(a);
}

static void set_flag(OSAlarm* a, OSContext* context) {
  (void)a;
  (void)context;
  alarm_flag = 1;
}

static void start(OSThread* t, void* (*entry)(void*), int index, s32 priority, u16 attr) {
  OSCreateThread(t, entry, (void*)index, stacks[index] + STACK_BYTES, STACK_BYTES, priority, attr);
  OSResumeThread(t);
}

void title_threads(void) {
  OSMessage m = 0;
  OSInitMessageQueue(&queue, slots, 4);
  OSInitThreadQueue(&wake_queue);
  OSCreateAlarm(&alarm);
  /* 1 ms period on the 40.5 MHz time base, starting now. */
  OSSetPeriodicAlarm(&alarm, OSGetTime(), 40500, on_alarm);
  start(&consumer, consume, 0, 20, 0);
  start(&producer, produce, 1, 18, 0);
  start(&sleeper, sleep_until_alarm, 2, 12, 0);
  start(&yielder, yield_three_times, 3, 16, 0);
  start(&detached, exit_early, 4, 10, OS_THREAD_ATTR_DETACH);
  OSReport("main: threads started\n");
  while (consumer.state != OS_THREAD_STATE_MORIBUND) OSSleepThread(&consumer.queueJoin);
  OSReport("main: consumer returned %d\n", (int)consumer.val);
  while (alarm_count < 4) OSYieldThread();
  OSReport("main: %d alarms, detached state %d\n", alarm_count, detached.state);
  /* A one-shot alarm 2 ms ahead sets a flag that the main thread polls without calling
     anything: a busy-wait that the runtime may answer by moving time forward. */
  OSCreateAlarm(&flag_alarm);
  OSSetAlarm(&flag_alarm, 81000, set_flag);
  while (!alarm_flag) {
  }
  OSReport("main: the one-shot alarm set the polled flag\n");
  (void)m;
}
