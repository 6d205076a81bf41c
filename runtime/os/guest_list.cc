/*
 * Edits doubly linked lists whose header and link words all live in guest RAM. Each link operation
 * chooses between a neighbour's link and a header word, because a zero link means the record is at
 * that end. Nothing here checks that a record is really on the list; the caller must know.
 */
#include "runtime/os/guest_list.h"

#include "runtime/log/log.h"

namespace zarn::os {

bool list_walk_exceeded(CpuContext* ctx, uint32_t steps, const char* what) {
  // With steps counted from 1, as list_insert_sorted does, the 4095th record passes and the 4096th
  // stops the run.
  if (steps < kListWalkLimit) return false;
  zarn_log(LogKind::os, "guest list %s does not end (cycle or corrupted links): run stopped", what);
  zarn_cpu_set_stop(ctx, StopReason::halted);
  return true;
}

void list_remove(CpuContext* ctx, uint32_t list, uint32_t record, ListLinks links) {
  const GuestRam ram(ctx);
  const uint32_t next = ram.read32(record + links.next), prev = ram.read32(record + links.prev);
  // For the only record both links are 0, so these two writes leave the header {0, 0}.
  ram.write32(next ? next + links.prev : list + 4, prev);
  ram.write32(prev ? prev + links.next : list, next);
}

void list_append(CpuContext* ctx, uint32_t list, uint32_t record, ListLinks links) {
  const GuestRam ram(ctx);
  const uint32_t tail = ram.read32(list + 4);
  ram.write32(tail ? tail + links.next : list, record);
  ram.write32(record + links.prev, tail);
  ram.write32(record + links.next, 0);
  ram.write32(list + 4, record);
}

uint32_t list_pop_front(CpuContext* ctx, uint32_t list, ListLinks links) {
  const GuestRam ram(ctx);
  const uint32_t head = ram.read32(list);
  if (!head) return 0;
  const uint32_t next = ram.read32(head + links.next);
  ram.write32(list, next);
  ram.write32(next ? next + links.prev : list + 4, 0);
  return head;
}

void list_insert_before(CpuContext* ctx, uint32_t list, uint32_t record, uint32_t at, ListLinks links) {
  const GuestRam ram(ctx);
  const uint32_t prev = ram.read32(at + links.prev);
  ram.write32(record + links.next, at);
  ram.write32(record + links.prev, prev);
  ram.write32(at + links.prev, record);
  ram.write32(prev ? prev + links.next : list, record);
}

}  // namespace zarn::os
