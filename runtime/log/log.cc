#include "runtime/log/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "portable/output_file.h"
#include "portable/printable_text.h"
#include "portable/standard_output.h"
#include "runtime/log/spin_lock.h"

std::atomic<uint32_t> zarn_trace_mask{kTraceMaskDefault};

namespace {

constexpr const char* kTags[kLogKindCount] = {
    "gx", "unhandled", "irq", "vi", "dsp", "ai", "osreport", "platform", "nirq",
    "dvd", "pad", "native", "ar", "vin", "cache", "card", "os",
};

struct LogState {
  std::atomic<FILE*> file{nullptr};
  char file_shown[1024] = {};  // $ZARN_TRACE_FILE as opened, escaped (cut to fit), for the failure line
  std::once_flag init_once;
  ZarnSpinLock clock_lock;
  LogClockFn clock = nullptr;
  void* clock_user = nullptr;
  ZarnSpinLock ring_lock;
  // Bytes are atomics so that the lock-free tail reader never races a writer formally.
  std::atomic<char> ring[kLogRingSize] = {};
  std::atomic<uint32_t> ring_pos{0};  // every byte ever appended, wraps at 2^31
};

LogState& state() {
  static LogState s;
  return s;
}

FILE* log_file() {
  zarn_trace_init();
  FILE* f = state().file.load(std::memory_order_acquire);
  return f ? f : stderr;
}

}  // namespace

const char* zarn_log_kind_tag(LogKind kind) {
  uint32_t k = uint32_t(kind);
  return k < kLogKindCount ? kTags[k] : nullptr;
}

void zarn_trace_init() {
  LogState& s = state();
  std::call_once(s.init_once, [&s] {
    s.file.store(stderr, std::memory_order_release);
    const char* path = std::getenv("ZARN_TRACE_FILE");
    if (path && *path) {
      bool stopped = false;
      std::string problem;
      const std::string shown = zarn::printable_text(path);
      if (FILE* f = zarn::sys::open_output_file(path, "ZARN_TRACE_FILE", &stopped, &problem)) {
        std::snprintf(s.file_shown, sizeof s.file_shown, "%s", shown.c_str());
        s.file.store(f, std::memory_order_release);
      } else if (!stopped) {
        // Lines still reach stderr; say once why the file stays empty.
        std::fprintf(stderr, "zarn: cannot write the trace file %s (ZARN_TRACE_FILE): %s: log kept on stderr\n",
                     shown.c_str(), problem.c_str());
      }
    }
    if (const char* trace = std::getenv("ZARN_TRACE")) zarn_trace_apply(trace);
  });
}

bool zarn_trace_parse_category(const char* token) {
  if (!token) return false;
  bool remove = token[0] == '-';
  const char* name = remove ? token + 1 : token;
  if (std::strcmp(name, "di") == 0) return zarn_trace_parse_category(remove ? "-dvd" : "dvd");
  if (std::strcmp(name, "si") == 0) return zarn_trace_parse_category(remove ? "-pad" : "pad");
  // The audio subsystem reads these from the same variable for its own mask.
  static constexpr const char* kAudio[] = {"audio", "audiowarn", "dspmail", "ax",
                                           "axvoice", "aidma", "audioout"};
  for (const char* a : kAudio) {
    if (std::strcmp(name, a) == 0) return true;
  }
  if (!remove) {
    if (std::strcmp(name, "all") == 0) {
      zarn_trace_mask.store(0x1FFFF);
      return true;
    }
    if (std::strcmp(name, "none") == 0) {
      zarn_trace_mask.store(0);
      return true;
    }
  }
  for (uint32_t k = 0; k < kLogKindCount; ++k) {
    if (std::strcmp(name, kTags[k]) == 0) {
      if (remove) {
        zarn_trace_mask.fetch_and(~(1u << k));
      } else {
        zarn_trace_mask.fetch_or(1u << k);
      }
      return true;
    }
  }
  return false;
}

void zarn_trace_apply(const char* value) {
  if (!value) return;
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", value);
  char* save = nullptr;
  for (char* tok = strtok_r(copy, ",; \t\r\n", &save); tok; tok = strtok_r(nullptr, ",; \t\r\n", &save)) {
    if (!zarn_trace_parse_category(tok))
      std::fprintf(stderr, "[trace] unknown category: %s\n", zarn::printable_text(tok).c_str());
  }
}

void zarn_log_ring_append(const char* bytes, size_t length) {
  LogState& s = state();
  ZarnSpinGuard guard(&s.ring_lock);
  uint32_t pos = s.ring_pos.load(std::memory_order_relaxed);
  for (size_t i = 0; i < length; ++i) {
    s.ring[pos & (kLogRingSize - 1)].store(bytes[i], std::memory_order_relaxed);
    pos = (pos + 1) & 0x7FFFFFFFu;
  }
  s.ring_pos.store(pos, std::memory_order_release);
}

size_t zarn_log_tail(char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  LogState& s = state();
  uint32_t pos = s.ring_pos.load(std::memory_order_acquire);
  bool wrapped = pos >= kLogRingSize || s.ring[kLogRingSize - 1].load(std::memory_order_relaxed) != 0;
  size_t available = wrapped ? kLogRingSize : pos;
  size_t n = capacity - 1 < available ? capacity - 1 : available;
  size_t start = 0;
  if (wrapped || pos > n) {
    // Begin with a whole line: drop everything up to the first line feed in the window.
    while (start < n && s.ring[(pos - n + start) & (kLogRingSize - 1)].load(std::memory_order_relaxed) != '\n') ++start;
    if (start < n) ++start;
  }
  size_t out = 0;
  for (size_t i = start; i < n; ++i) {
    buffer[out++] = s.ring[(pos - n + i) & (kLogRingSize - 1)].load(std::memory_order_relaxed);
  }
  buffer[out] = 0;
  return out;
}

FILE* zarn_log_file() { return log_file(); }

void zarn_log_set_clock(LogClockFn callback, void* user) {
  LogState& s = state();
  ZarnSpinGuard guard(&s.clock_lock);
  s.clock = callback;
  s.clock_user = user;
}

void zarn_log(LogKind kind, const char* format, ...) {
  FILE* file = log_file();
  const char* tag = zarn_log_kind_tag(kind);
  if (!tag) return;
  LogState& s = state();

  char line[1536];
  int prefix = 0;
  {
    ZarnSpinGuard guard(&s.clock_lock);
    if (s.clock) prefix = std::snprintf(line, sizeof line, "[%9.3f] ", s.clock(s.clock_user));
  }
  prefix += std::snprintf(line + prefix, sizeof line - prefix, "[%s] ", tag);

  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int text = std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
  va_end(args);

  size_t shown = 0;  // the bytes of `line` that make the line (or its cut copy), without the line feed
  if (text >= 0 && size_t(prefix) + size_t(text) <= kLogLineMax) {
    shown = size_t(prefix) + size_t(text);
    line[shown] = '\n';
    std::fwrite(line, 1, shown + 1, file);
    zarn_log_ring_append(line, shown + 1);
  } else {
    // The file keeps the whole line; the ring keeps what fits and marks the cut.
    std::fwrite(line, 1, size_t(prefix), file);
    std::vfprintf(file, format, again);
    std::fputc('\n', file);
    line[sizeof line - 1] = 0;  // a failed format may leave the buffer unterminated
    shown = std::strlen(line);
    zarn_log_ring_append(line, shown);
    zarn_log_ring_append(" [...]\n", 7);
  }
  va_end(again);
  if (std::fflush(file) != 0 && file != stderr) {
    // The trace file stopped taking lines (a full disk, /dev/full): the log goes on on stderr,
    // said once by whichever thread saw it first; this line is given again there.
    const int code = errno;
    if (s.file.compare_exchange_strong(file, stderr, std::memory_order_acq_rel)) {
      std::fprintf(stderr, "zarn: writing the trace file %s failed (%s): log kept on stderr\n", s.file_shown,
                   std::strerror(code));
      std::fwrite(line, 1, shown, stderr);
      std::fputc('\n', stderr);
    }
  }
}

bool zarn_drop_failed_stream(FILE** file, const char* what) {
  if (!file || !*file) return false;
  const bool failed = std::fflush(*file) != 0 || std::ferror(*file);
  if (!failed) return false;
  const int code = errno;
  std::fclose(*file);
  *file = nullptr;
  zarn_log(LogKind::platform, "warning: %s could not be written (%s): it ends here", what, std::strerror(code));
  return true;
}

bool zarn_flush_stdout() {
  static std::atomic<bool> lost{false};
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int code = errno;
  if (flushed && !std::ferror(stdout)) return true;
  std::clearerr(stdout);
  if (lost.exchange(true)) return false;
  // A write inside a printf that filled the buffer failed and the flush found nothing left to
  // retry: the error is known, its reason is not.
  const char* reason = !flushed && code ? std::strerror(code) : "an earlier write failed";
  const bool discarded = zarn::sys::discard_standard_output();
  zarn_log(LogKind::platform, "warning: standard output could not be written (%s): %s; the run goes on", reason,
           discarded ? "what is written there is dropped from here on" : "later writes to it fail too");
  return false;
}

void zarn_log_reset_for_test(FILE* file) {
  zarn_trace_init();
  LogState& s = state();
  s.file.store(file ? file : stderr, std::memory_order_release);
  ZarnSpinGuard guard(&s.ring_lock);
  for (auto& b : s.ring) b.store(0, std::memory_order_relaxed);
  s.ring_pos.store(0, std::memory_order_release);
}
