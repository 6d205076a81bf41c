// The runtime's one log: every line carries the emulated time (once the host sets a clock)
// and its kind's tag, goes to stderr or the trace file, is flushed at once and is kept in a
// 32 KiB ring of recent lines for crash and hang reports. Safe to call from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class LogKind : uint32_t {
  gx = 0, unhandled, irq, vi, dsp, ai, osreport, platform, nirq, dvd, pad, native, ar, vin,
  cache, card, os,
};
inline constexpr uint32_t kLogKindCount = 17;
inline constexpr size_t kLogRingSize = 32768;
// Longest prefix + text that a ring line keeps whole (the line feed comes on top).
inline constexpr size_t kLogLineMax = 1534;

// Bit k switches verbose tracing of LogKind k. zarn_log does not filter: callers that trace a
// verbose kind test the bit first (zarn_trace_on).
extern std::atomic<uint32_t> zarn_trace_mask;
inline constexpr uint32_t kTraceMaskDefault = 0x8C2;  // unhandled, osreport, platform, native
inline bool zarn_trace_on(LogKind kind) {
  return (zarn_trace_mask.load(std::memory_order_relaxed) >> uint32_t(kind)) & 1;
}

// The tag of a kind ("gx", "native", ...); null above 16.
const char* zarn_log_kind_tag(LogKind kind);

// Once per process: log file := stderr or $ZARN_TRACE_FILE, then $ZARN_TRACE is applied.
void zarn_trace_init();
// Applies one ZARN_TRACE token ("dvd", "-gx", "all", "none", ...); false when unknown.
bool zarn_trace_parse_category(const char* token);
// Applies a whole ZARN_TRACE value (first 255 characters; tokens split at ",", ";", blanks),
// printing "[trace] unknown category: %s" for each unknown token.
void zarn_trace_apply(const char* value);

void zarn_log(LogKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void zarn_log_ring_append(const char* bytes, size_t length);
// Copies the most recent whole lines into buffer (zero-terminated); returns the bytes copied.
// Takes no lock, so a crash report may call it while the faulting thread logs.
size_t zarn_log_tail(char* buffer, size_t capacity);
FILE* zarn_log_file();
// A diagnostic file the program streams into (the block trace, the guest log): when it has
// failed to take what was written (a full disk, /dev/full), says so once in the log ("warning:
// WHAT could not be written (REASON): it ends here"), closes it and clears `*file`, so that
// nothing more is written or said; false (and nothing done) while it works. One thread.
bool zarn_drop_failed_stream(FILE** file, const char* what);

// Flushes stdout; true while it takes what is written. The first time it fails (its reader gone,
// a full device or disk) says so once in the log ("warning: standard output could not be written
// (REASON): ..."), with the system's reason at that moment, and points stdout at the null device:
// the run goes on to its normal end, and later output is dropped at no cost. The place for every
// flush of stdout. Any thread.
bool zarn_flush_stdout();

// The time source of the "[%9.3f] " prefix, in seconds; null removes it. The callback runs
// under a lock and must not log.
using LogClockFn = double (*)(void* user);
void zarn_log_set_clock(LogClockFn callback, void* user);

// Test support: points the log at `file` (null: stderr) and empties the ring.
void zarn_log_reset_for_test(FILE* file);
