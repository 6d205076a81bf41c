/* Stand-in alarms: the SDK's list sorted by fire time. On the console the decrementer fires
   the head; here the runtime's native alarms replace these functions. */
/* Every function ends in its own blr (no tail calls, no cold blocks moved behind it): the
   recognition scan starts functions after a blr. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "thread/thread.h"

/* The list header; InsertAlarm (thread_asm.S) links alarms into it. */
OSAlarmQueue __OSAlarmQueue;

void OSCreateAlarm(OSAlarm* alarm) {
  alarm->handler = 0;
  alarm->tag = 0;
}

void OSSetAlarm(OSAlarm* alarm, OSTime tick, OSAlarmHandler handler) {
  BOOL level = OSDisableInterrupts();
  alarm->period = 0;
  InsertAlarm(alarm, OSGetTime() + tick, handler);
  OSRestoreInterrupts(level);
}

void OSSetPeriodicAlarm(OSAlarm* alarm, OSTime start, OSTime period, OSAlarmHandler handler) {
  BOOL level = OSDisableInterrupts();
  alarm->period = period;
  alarm->start = start;
  InsertAlarm(alarm, start + period, handler);
  OSRestoreInterrupts(level);
}

void OSCancelAlarm(OSAlarm* alarm) {
  BOOL level = OSDisableInterrupts();
  if (alarm->handler) {
    if (alarm->next) alarm->next->prev = alarm->prev;
    else __OSAlarmQueue.tail = alarm->prev;
    if (alarm->prev) alarm->prev->next = alarm->next;
    else __OSAlarmQueue.head = alarm->next;
    alarm->handler = 0;
  }
  OSRestoreInterrupts(level);
}
