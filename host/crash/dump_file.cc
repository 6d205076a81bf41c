/*
 * Writes a crash dump to an open file as a run of records: the process, the faulting thread if
 * there is one, the threads of the capture when they are the source, then the maps, the modules
 * and the event text. write_dump drives the helpers in that order, and the first write that fails
 * skips the rest, so a failed dump may end in the middle of a record. The stack and the maps pass
 * through one static buffer, so two dumps must not be written at the same time.
 */
#include "host/crash/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/crash/crash_state.h"
#include "portable/fatal_signals.h"
#include "portable/write_all.h"

namespace zarn::platform {
namespace {

// The faulting thread's stack as far as it is read for the dump.
constexpr size_t kLiveStackMax = 1024 * 1024;
constexpr size_t kChunk = 64 * 1024;
constexpr char kPartial[] = "partial";

uint8_t g_chunk[kChunk];

bool write_header(int fd, uint32_t type, uint64_t length) {
  const DumpRecordHeader h{type, 0, length};
  return sys::write_all(fd, &h, sizeof h);
}

// The memset gives the name its terminating NUL after strncpy, and leaves zeros in the
// floating-point area when the context has no fpregs. The stack fields stay 0 for the caller to
// set.
void fill_thread(DumpThread* t, uint32_t id, uint32_t flags, const char* name, const ucontext_t& context) {
  std::memset(t, 0, sizeof *t);
  t->thread_id = id;
  t->flags = flags;
  std::strncpy(t->name, name, sizeof t->name - 1);
  for (int r = 0; r < 23; ++r) t->registers[r] = uint64_t(context.uc_mcontext.gregs[r]);
  if (context.uc_mcontext.fpregs) std::memcpy(t->floating_point, context.uc_mcontext.fpregs, sizeof t->floating_point);
}

bool write_copied_thread(int fd, const ReportThread& r) {
  DumpThread t;
  fill_thread(&t, r.id, kDumpRegistersValid, r.description, r.park.context);
  t.stack_address = r.stack_source;
  t.stack_length = r.stack_copy ? r.stack_length : 0;
  return write_header(fd, kDumpThread, sizeof t + t.stack_length) && sys::write_all(fd, &t, sizeof t) &&
         sys::write_all(fd, r.stack_copy, t.stack_length);
}

// The faulting thread waits in its signal handler while the report is written, so its stack
// can be read as it is.
bool write_faulting_thread(int fd, const CrashHandlerState& s) {
  const FaultRecord& f = s.fault;
  const uint64_t sp = uint64_t(f.context.uc_mcontext.gregs[REG_RSP]);
  sys::MemoryRegion region;
  uint64_t length = 0;
  // The stack runs from sp up to the end of its mapping. With sp 0x70001000 and an end of
  // 0x70201000 that is 2 MiB, cut to the 1 MiB nearest sp, where the newest frames are. An unknown
  // or unreadable region leaves the length at 0.
  if (sys::find_region(sp, &region) && region.read) length = region.end - sp;
  if (length > kLiveStackMax) length = kLiveStackMax;
  DumpThread t;
  const int index = find_captured(s.capture, s.request_thread.load());
  fill_thread(&t, s.request_thread.load(), kDumpRegistersValid | kDumpFaultingThread,
              index >= 0 ? s.capture.threads[index].description : "", f.context);
  t.stack_address = sp;
  t.stack_length = length;
  if (!write_header(fd, kDumpThread, sizeof t + length) || !sys::write_all(fd, &t, sizeof t)) return false;
  for (uint64_t at = 0; at < length; at += kChunk) {
    const size_t n = size_t(length - at < kChunk ? length - at : kChunk);
    // The header has already promised length bytes, so an unreadable chunk is written as zeros;
    // leaving it out would shift the records after it.
    if (!sys::safe_read(sp + at, g_chunk, n)) std::memset(g_chunk, 0, n);
    if (!sys::write_all(fd, g_chunk, n)) return false;
  }
  return true;
}

// A record whose length is known only once it is written: the header is patched afterwards.
bool write_maps(int fd) {
  // The header's offset is kept for the patch below, so fd has to be seekable; on a pipe lseek
  // fails and so does the dump.
  const off_t header_at = lseek(fd, 0, SEEK_CUR);
  if (header_at < 0 || !write_header(fd, kDumpMaps, 0)) return false;
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  uint64_t length = 0;
  // If the listing cannot be opened, the record stays empty and the dump goes on.
  if (maps >= 0) {
    for (;;) {
      const ssize_t n = read(maps, g_chunk, sizeof g_chunk);
      if (n <= 0) break;
      if (!sys::write_all(fd, g_chunk, size_t(n))) {
        close(maps);
        return false;
      }
      length += uint64_t(n);
    }
    close(maps);
  }
  const DumpRecordHeader h{kDumpMaps, 0, length};
  // pwrite does not move the file position; the seek makes the next record start after the text.
  return pwrite(fd, &h, sizeof h, header_at) == ssize_t(sizeof h) && lseek(fd, 0, SEEK_END) >= 0;
}

bool write_modules(int fd, const CrashHandlerState& s) {
  if (!write_header(fd, kDumpModules, s.module_count * sizeof(DumpModule))) return false;
  for (size_t i = 0; i < s.module_count; ++i) {
    DumpModule m{};
    m.base = s.modules[i].base;
    m.size = s.modules[i].size;
    std::strncpy(m.name, s.modules[i].name, sizeof m.name - 1);
    std::strncpy(m.build_id, s.modules[i].build_id, sizeof m.build_id - 1);
    if (!sys::write_all(fd, &m, sizeof m)) return false;
  }
  return true;
}

struct FaultingWrite {
  int fd;
};
void write_partial_then_fault(void* arg) {
  sys::write_all(static_cast<FaultingWrite*>(arg)->fd, kPartial, sizeof kPartial - 1);
  *static_cast<volatile int*>(nullptr) = 1;
}

}  // namespace

const char* dump_source_text(DumpSource source) {
  return source == DumpSource::snapshot ? "the thread snapshot" : "the live process";
}

bool write_dump(CrashHandlerState& s, int fd, DumpSource source, int test_mode, uint32_t* error, bool* faulted) {
  *error = 0;
  *faulted = false;
  if (test_mode == 1) {
    sys::write_all(fd, kPartial, sizeof kPartial - 1);
    *error = EIO;
    return false;
  }
  if (test_mode == 2) {
    FaultingWrite job{fd};
    sys::FaultInfo fault;
    // A false return means the job faulted: signal 11 with code 1 gives the error 0x000B0001.
    if (!sys::run_guarded(write_partial_then_fault, &job, &fault)) {
      *error = uint32_t(fault.signal) << 16 | (uint32_t(fault.code) & 0xFFFF);
      *faulted = true;
      return false;
    }
  }
  const bool has_fault = s.has_fault.load();
  DumpProcess p{};
  p.process_id = uint32_t(getpid());
  p.cause = s.request_cause.load();
  p.thread_id = s.request_thread.load();
  if (has_fault) {
    p.fault_code = fault_code(&s.fault);
    p.fault_address = s.fault.has_signal ? reinterpret_cast<uint64_t>(s.fault.info.si_addr) : 0;
    p.fault_ip = uint64_t(s.fault.context.uc_mcontext.gregs[REG_RIP]);
  }
  bool ok = sys::write_all(fd, kDumpMagic, sizeof kDumpMagic) && write_header(fd, kDumpProcess, sizeof p) &&
            sys::write_all(fd, &p, sizeof p);
  if (ok && has_fault) ok = write_faulting_thread(fd, s);
  if (source == DumpSource::snapshot)
    for (size_t i = 0; ok && i < s.capture.count; ++i)
      if (s.capture.threads[i].context_valid) ok = write_copied_thread(fd, s.capture.threads[i]);
  ok = ok && write_maps(fd) && write_modules(fd, s) && write_header(fd, kDumpComment, s.text.comment_length() + 1) &&
       sys::write_all(fd, s.text.comment(), s.text.comment_length() + 1);
  // When errno is 0, EIO stands in, so that a failure does not carry error 0.
  if (!ok) *error = uint32_t(errno ? errno : EIO);
  return ok;
}

}  // namespace zarn::platform
