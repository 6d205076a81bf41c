/* Stand-in message queues: a ring of messages with a send and a receive wait queue. */
/* Every function ends in its own blr (no tail calls, no cold blocks moved behind it): the
   recognition scan starts functions after a blr. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks")
#include "thread/thread.h"

void OSInitMessageQueue(OSMessageQueue* queue, OSMessage* array, s32 count) {
  OSInitThreadQueue(&queue->queueSend);
  OSInitThreadQueue(&queue->queueReceive);
  queue->msgArray = array;
  queue->msgCount = count;
  queue->firstIndex = 0;
  queue->usedCount = 0;
}

BOOL OSSendMessage(OSMessageQueue* queue, OSMessage message, s32 flags) {
  BOOL level = OSDisableInterrupts();
  while (queue->usedCount >= queue->msgCount) {
    if (!(flags & OS_MESSAGE_BLOCK)) {
      OSRestoreInterrupts(level);
      return FALSE;
    }
    OSSleepThread(&queue->queueSend);
  }
  queue->msgArray[(queue->firstIndex + queue->usedCount) % queue->msgCount] = message;
  ++queue->usedCount;
  OSWakeupThread(&queue->queueReceive);
  OSRestoreInterrupts(level);
  return TRUE;
}

BOOL OSReceiveMessage(OSMessageQueue* queue, OSMessage* message, s32 flags) {
  BOOL level = OSDisableInterrupts();
  while (queue->usedCount == 0) {
    if (!(flags & OS_MESSAGE_BLOCK)) {
      OSRestoreInterrupts(level);
      return FALSE;
    }
    OSSleepThread(&queue->queueReceive);
  }
  if (message) *message = queue->msgArray[queue->firstIndex];
  queue->firstIndex = (queue->firstIndex + 1) % queue->msgCount;
  --queue->usedCount;
  OSWakeupThread(&queue->queueSend);
  OSRestoreInterrupts(level);
  return TRUE;
}
