// The game's doubly linked lists in guest RAM, the one set of link operations for all of them:
// the run and wait queues of threads, the active-thread list, a thread's held mutexes and the
// alarm list. A list is a header {head u32, tail u32}; each record holds a next and a prev word
// at offsets of its own (0 ends the list either way), all big-endian. Records are linked as the
// game's own OS links them, so its code and the natives can share a list. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/guest_ram.h"

namespace zarn::os {

// Where a record's link words are.
struct ListLinks {
  uint32_t next, prev;
};

// Longest guest list the OS walks before calling it a cycle.
inline constexpr uint32_t kListWalkLimit = 4096;

// Walk guard: logs and stops the run when a guest list is longer than any real one.
bool list_walk_exceeded(CpuContext* ctx, uint32_t steps, const char* what);

// Unlinks `record` from `list` (its neighbours, or the header, take its links). The record's
// own link words are left as they were.
void list_remove(CpuContext* ctx, uint32_t list, uint32_t record, ListLinks links);
// Links `record` at the tail.
void list_append(CpuContext* ctx, uint32_t list, uint32_t record, ListLinks links);
// Unlinks the head and returns it (0 for an empty list); the new head's prev becomes 0.
uint32_t list_pop_front(CpuContext* ctx, uint32_t list, ListLinks links);
// Links `record` just before `at`, a record of `list`.
void list_insert_before(CpuContext* ctx, uint32_t list, uint32_t record, uint32_t at, ListLinks links);

// The sorted insert: walks from the head to the first record that `is_later` says sorts after
// `record` and links `record` before it, else at the tail. A record that sorts equal to one
// already linked goes behind it, so equal keys keep their arrival order. False, with nothing
// linked and the run stopped, when the list does not end (list_walk_exceeded names it `what`).
template <typename IsLater>
bool list_insert_sorted(CpuContext* ctx, uint32_t list, uint32_t record, ListLinks links, const char* what,
                        IsLater is_later) {
  const GuestRam ram(ctx);
  uint32_t steps = 0;
  for (uint32_t n = ram.read32(list); n; n = ram.read32(n + links.next)) {
    if (list_walk_exceeded(ctx, ++steps, what)) return false;
    if (is_later(n)) {
      list_insert_before(ctx, list, record, n, links);
      return true;
    }
  }
  list_append(ctx, list, record, links);
  return true;
}

}  // namespace zarn::os
