// The diagnostic event ring: recent frame-level events (display copies, disc reads, saves...)
// with host time and thread, quoted by crash and hang reports. Writers on any thread never
// wait; a reader gets each event whole or not at all (zarn_diag_read).
#pragma once
#include <atomic>
#include <cstdint>

enum class DiagEventKind : uint32_t {
  none = 0, frame_presented, frame_skipped, display_copy, efb_to_texture, pipeline_wait,
  disc_read, save_read, save_write, save_remove, save_move, window, setting, dsp_task, audio,
  watchdog, note,
};

// One event as a reader sees it.
struct DiagEvent {
  uint64_t sequence = 0;  // event number + 1; 0 while the slot is being written
  int64_t time = 0;       // host monotonic ticks
  uint64_t a = 0, b = 0;
  uint32_t kind = 0;
  uint32_t thread = 0;
};

// One slot of the ring; its fields are atomics so that a racing reader is well defined.
struct DiagSlot {
  std::atomic<uint64_t> sequence{0};
  std::atomic<int64_t> time{0};
  std::atomic<uint64_t> a{0}, b{0};
  std::atomic<uint32_t> kind{0}, thread{0};
};

// Once per process, from $ZARN_DIAG_EVENTS (unset: 4096; 0: off).
void zarn_diag_init();
// The slot count that a ZARN_DIAG_EVENTS value gives (0 = ring off): a 32-bit count, decimal or
// 0x hexadecimal; anything else keeps 4096 events with the setting's refusal line.
uint32_t zarn_diag_capacity_for(const char* value);
void zarn_diag_event(DiagEventKind kind, uint64_t a, uint64_t b);
// The slots (null when off), their number and the number of events ever recorded.
const DiagSlot* zarn_diag_ring(uint32_t* capacity, uint64_t* count);
// Copies slot `index` into `out` when it holds a whole event; false for an empty slot or one
// that a writer changed during the copy.
bool zarn_diag_read(const DiagSlot* ring, uint32_t index, DiagEvent* out);
const char* zarn_frame_event_name(uint32_t kind);
