#include "runtime/log/timeline.h"

#include <cstdarg>
#include <cstdlib>
#include <memory>

#include "runtime/cpu/cpu_context.h"
#include "runtime/log/printable_text.h"

namespace {

struct Timeline {
  FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  CpuContext* ctx = nullptr;
};

Timeline& timeline() {
  static Timeline t;
  return t;
}

}  // namespace

void zarn_timeline_open(CpuContext* ctx) {
  Timeline& t = timeline();
  t.ctx = ctx;
  if (t.file) return;
  const char* path = std::getenv("ZARN_TIMELINE");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::fprintf(stderr, "zarn native: cannot write the timeline %s\n", zarn::printable_text(path).c_str());
    return;
  }
  t.buffer.reset(new char[1 << 20]);
  std::setvbuf(f, t.buffer.get(), _IOFBF, 1 << 20);
  t.file = f;
}

bool zarn_timeline_is_open() { return timeline().file != nullptr; }

void zarn_timeline_event(const char* format, ...) {
  Timeline& t = timeline();
  if (!t.file) return;
  unsigned long long ticks = t.ctx ? (unsigned long long)t.ctx->ticks : 0;
  unsigned pc = t.ctx ? t.ctx->state.pc : 0;
  const int depth = t.ctx ? int(t.ctx->bridge.interrupt_depth) : 0;
  std::fprintf(t.file, "%llu %08X %d ", ticks, pc, depth);
  va_list args;
  va_start(args, format);
  std::vfprintf(t.file, format, args);
  va_end(args);
  std::fputc('\n', t.file);
}

void zarn_timeline_close() {
  Timeline& t = timeline();
  if (t.file) std::fclose(t.file);
  t.file = nullptr;
  t.buffer.reset();
  t.ctx = nullptr;
}
