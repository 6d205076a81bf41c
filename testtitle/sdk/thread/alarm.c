/* Stand-in alarms: the SDK's list sorted by fire time. On the console the decrementer fires
   the head; here the runtime's native alarms replace these functions. */
#include "thread/thread.h"

typedef struct OSAlarmQueue { OSAlarm* head; OSAlarm* tail; } OSAlarmQueue;
static OSAlarmQueue AlarmQueue;

void OSCreateAlarm(OSAlarm* alarm) {
  alarm->handler = 0;
  alarm->tag = 0;
}

void InsertAlarm(OSAlarm* alarm, OSTime fire, OSAlarmHandler handler) {
  OSAlarm* next;
  OSAlarm* prev = 0;
  for (next = AlarmQueue.head; next && next->fire <= fire; next = next->next) prev = next;
  alarm->handler = handler;
  alarm->fire = fire;
  alarm->next = next;
  alarm->prev = prev;
  if (next) next->prev = alarm;
  else AlarmQueue.tail = alarm;
  if (prev) prev->next = alarm;
  else AlarmQueue.head = alarm;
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
    else AlarmQueue.tail = alarm->prev;
    if (alarm->prev) alarm->prev->next = alarm->next;
    else AlarmQueue.head = alarm->next;
    alarm->handler = 0;
  }
  OSRestoreInterrupts(level);
}
