#include "runtime/log/timeline.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "portable/files.h"
#include "portable/output_file.h"
#include "portable/printable_text.h"
#include "runtime/cpu/cpu_context.h"

namespace {

constexpr size_t kTimelineBuffer = 1 << 20;

struct Timeline {
  FILE* file = nullptr;
  std::string path;
  int error = 0;  // the system's error of the first write that failed
  CpuContext* ctx = nullptr;
};

Timeline& timeline() {
  static Timeline t;
  return t;
}

// The stream's buffer outlives every object with a destructor: a file still open when the
// process ends is flushed by the C library after those are gone, from this buffer.
char g_buffer[kTimelineBuffer];

}  // namespace

void zarn_timeline_open(CpuContext* ctx) {
  Timeline& t = timeline();
  t.ctx = ctx;
  if (t.file) return;
  const char* path = std::getenv("ZARN_TIMELINE");
  if (!path || !*path) return;
  bool stopped = false;
  std::string problem;
  const std::string shown = zarn::printable_text(path);
  FILE* f = zarn::sys::open_output_file(path, "ZARN_TIMELINE", &stopped, &problem);
  if (!f) {
    if (!stopped)
      std::fprintf(stderr, "zarn native: cannot write the timeline %s (ZARN_TIMELINE): %s\n", shown.c_str(),
                   problem.c_str());
    return;
  }
  std::setvbuf(f, g_buffer, _IOFBF, kTimelineBuffer);
  t.file = f;
  t.path = path;
  t.error = 0;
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
  if (!t.error && std::ferror(t.file)) t.error = errno ? errno : EIO;
}

bool zarn_timeline_close() {
  Timeline& t = timeline();
  bool ok = true;
  if (t.file) {
    // A write that failed on the way (a full disk) or at the last flush is said once, with
    // the system's reason.
    int code = t.error ? t.error : std::ferror(t.file) ? EIO : 0;
    errno = 0;
    if (std::fclose(t.file) != 0 && !code) code = errno ? errno : EIO;
    if (code) {
      std::fprintf(stderr, "zarn native: cannot write the timeline %s (ZARN_TIMELINE): %s\n",
                   zarn::printable_text(t.path).c_str(),
                   zarn::sys::file_problem(t.path, code, zarn::sys::FileUse::write).c_str());
      ok = false;
    }
  }
  t.file = nullptr;
  t.ctx = nullptr;
  return ok;
}
