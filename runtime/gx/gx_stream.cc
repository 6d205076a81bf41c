#include "runtime/gx/gx_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarn::gx {

namespace {
constexpr uint64_t kInitialCapacity = 4096;
}  // namespace

GxStream::~GxStream() { std::free(bytes); }

void stream_reserve(GxStream& s, uint64_t size) {
  if (size <= s.capacity) return;
  uint64_t capacity = s.capacity ? s.capacity : kInitialCapacity;
  while (capacity < size) capacity *= 2;
  void* grown = capacity <= SIZE_MAX ? std::realloc(s.bytes, size_t(capacity)) : nullptr;
  if (!grown) {
    std::fprintf(stderr, "zarn native GX: out of memory for the stream (%zu bytes)\n", size_t(size));
    std::abort();
  }
  s.bytes = static_cast<uint8_t*>(grown);
  s.capacity = capacity;
}

void stream_pad(GxStream& s) { std::memset(stream_append(s, kBlockSize), 0, kBlockSize); }

void hand_over_blocks(GxStream& s) {
  const uint64_t n = s.length & ~(kBlockSize - 1);
  if (n == 0) return;
  if (s.sink_installed && s.sink.sink) s.sink.sink(s.sink.user, s.bytes, n);
  s.counters.blocks += n / kBlockSize;
  s.handed += n;
  s.length -= n;
  if (s.length) std::memmove(s.bytes, s.bytes + n, size_t(s.length));
}

void set_stream_sink(GxStream& s, const StreamSink* sink) {
  s.sink = sink ? *sink : StreamSink{};
  s.sink_installed = sink != nullptr;
}

void abort_stream(GxStream& s) {
  s.length = 0;
  s.counters.aborts++;
  s.draw_open = false;
  s.drop_after_draw = 0;  // the closed draw's cut vertices with it: later stores are outside a draw
  if (s.sink_installed && s.sink.abort) s.sink.abort(s.sink.user);
}

}  // namespace zarn::gx
