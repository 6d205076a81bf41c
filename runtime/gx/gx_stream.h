// The GX stream: the GX command bytes that the native GX functions and the game's stores to
// the write-gather pipe produce, in program order, in one growable buffer. Whole 32-byte blocks
// go synchronously to the stream sink the host installs (the FIFO bridge); the remainder of
// fewer than 32 bytes waits for more. Without a sink whole blocks are dropped the same way, so
// positions and counters do not depend on the host.
//
// Game thread only, no locks. A reallocation failure ends the process (the stream holds at
// most one draw's bytes plus 31, so this is the host running out of memory, not game data).
#pragma once
#include <cstdint>

#include "platform/gx/stream_format.h"
#include "portable/byte_order.h"

namespace zarn::gx {

namespace stream = corvane::gx::stream;  // the GX command numbers

// The host's receiver of the stream. `sink` gets only whole 32-byte blocks and reads them
// during the call; it keeps no pointer to them and must not call back into the natives.
// `abort` (may be null) is told when the game discards the stream.
struct StreamSink {
  void* user = nullptr;
  void (*sink)(void* user, const uint8_t* bytes, uint64_t length) = nullptr;
  void (*abort)(void* user) = nullptr;
};

// Only ever increased; the host's statistics read them.
struct StreamCounters {
  uint64_t finishes_posted = 0;
  uint64_t finishes_delivered = 0;
  uint64_t draws_opened = 0;
  uint64_t inline_vertex_bytes = 0;  // pipe bytes that fell inside an open draw
  uint64_t pipe_writes = 0;
  uint64_t pipe_bytes_outside = 0;
  uint64_t pipe_writes_outside = 0;
  uint64_t calls_before_end = 0;  // GX calls while a draw still expected bytes
  uint64_t blocks = 0;            // 32-byte blocks handed over (or dropped without a sink)
  uint64_t aborts = 0;
  uint64_t shape_vertex_bytes = 0;
  uint64_t shape_bytes_outside = 0;  // of shape_vertex_bytes, those that fell outside an open draw
  uint64_t counts_cut = 0;          // GXBegin counts above 0xFFFF, drawn with their low 16 bits
  uint64_t pipe_bytes_dropped = 0;  // pipe bytes of the vertices such a count cut off
};

struct GxStream {
  GxStream() = default;
  GxStream(const GxStream&) = delete;
  GxStream& operator=(const GxStream&) = delete;
  ~GxStream();

  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  // Absolute position of bytes[0]: everything handed over (or dropped) since start-up. An abort
  // empties the buffer without moving it.
  uint64_t handed = 0;
  // Set by GXBegin when the draw expects vertex bytes; complete when end() reaches draw_end.
  bool draw_open = false;
  uint64_t draw_end = 0;
  // Pipe bytes still to drop after the open draw: the vertices of a GXBegin count above 0xFFFF
  // that the command's 16 bits cannot carry. Read as commands they would be anything; the next
  // native, or an abort, ends them.
  uint64_t drop_after_draw = 0;
  StreamSink sink;
  bool sink_installed = false;
  StreamCounters counters;

  uint64_t end() const { return handed + length; }  // absolute position of the next byte
};

inline constexpr uint64_t kBlockSize = 32;

// Capacity at least `size`: from 4096 (or the current capacity) doubling until it fits.
void stream_reserve(GxStream& s, uint64_t size);

inline uint8_t* stream_append(GxStream& s, uint64_t n) {
  if (s.length + n > s.capacity) stream_reserve(s, s.length + n);
  uint8_t* p = s.bytes + s.length;
  s.length += n;
  return p;
}
inline void stream_put_u8(GxStream& s, uint8_t v) { *stream_append(s, 1) = v; }
inline void stream_put_u16(GxStream& s, uint16_t v) { portable::store_be16(stream_append(s, 2), v); }
inline void stream_put_u32(GxStream& s, uint32_t v) { portable::store_be32(stream_append(s, 4), v); }

// BP write: 0x61, the word (register number in its top byte).
inline void stream_put_bp(GxStream& s, uint32_t word) {
  stream_put_u8(s, stream::kLoadBpOpcode);
  stream_put_u32(s, word);
}
inline void stream_put_cp(GxStream& s, uint8_t reg, uint32_t value) {
  stream_put_u8(s, stream::kLoadCp);
  stream_put_u8(s, reg);
  stream_put_u32(s, value);
}
// XF write with a whole address word (count - 1 in bits 16-31, address in 0-15) and one word.
inline void stream_put_xf_word(GxStream& s, uint32_t address_word, uint32_t value) {
  stream_put_u8(s, stream::kLoadXf);
  stream_put_u32(s, address_word);
  stream_put_u32(s, value);
}
// One-word write of XF register 0x1000 + (reg & 0xFF) with a 16-bit value (upper half 0).
inline void stream_put_xf(GxStream& s, uint32_t reg, uint32_t value) {
  stream_put_xf_word(s, stream::kXfRegisterBase | (reg & 0xFF), value & 0xFFFF);
}
// Header of an XF load of `count` (1-16) words at `address`; the caller appends the words.
inline void stream_put_xf_header(GxStream& s, uint32_t address, uint32_t count) {
  stream_put_u8(s, stream::kLoadXf);
  stream_put_u32(s, ((count - 1) << 16) | (address & 0xFFFF));
}
// Eight zero words: the tail GXFlush and the draw-done natives write.
void stream_pad(GxStream& s);

// Hands the whole blocks to the sink (or drops them), moves the remainder to the start.
void hand_over_blocks(GxStream& s);
// Installs the host's sink (null: none). Takes effect for the next hand-over.
void set_stream_sink(GxStream& s, const StreamSink* sink);
// The game discards the stream: held bytes dropped (positions stay), open draw closed (with
// the vertices a cut count still had to drop), abort counted and the sink's abort told.
void abort_stream(GxStream& s);

}  // namespace zarn::gx
