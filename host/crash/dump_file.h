// The dump that accompanies a report ("<base>.dmp"): the program's own small format, since
// the system has no minidump writer. A file is the 8-byte magic "ZARNDMP1" followed by
// records, each a DumpRecordHeader (little-endian) and `length` bytes:
//   process  DumpProcess: process id, cause, requesting thread, fault code and addresses
//   thread   DumpThread, then `stack_length` bytes of the stack from `stack_address` upwards
//   maps     the text of /proc/self/maps
//   modules  DumpModule entries
//   comment  the whole diagnostic event ring as text, with its terminating NUL
// Written on the reporter thread with fixed buffers; nothing allocates.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zarn::platform {

struct CrashHandlerState;

inline constexpr char kDumpMagic[8] = {'Z', 'A', 'R', 'N', 'D', 'M', 'P', '1'};

enum DumpRecordType : uint32_t { kDumpProcess = 1, kDumpThread = 2, kDumpMaps = 3, kDumpModules = 4, kDumpComment = 5 };

struct DumpRecordHeader {
  uint32_t type;
  uint32_t reserved;
  uint64_t length;
};
static_assert(sizeof(DumpRecordHeader) == 16);

struct DumpProcess {
  uint32_t process_id;
  uint32_t cause;
  uint32_t thread_id;
  uint32_t fault_code;  // signal << 16 | si_code, 0 without a fault
  uint64_t fault_address;
  uint64_t fault_ip;
};
static_assert(sizeof(DumpProcess) == 32);

enum DumpThreadFlags : uint32_t { kDumpRegistersValid = 1, kDumpFaultingThread = 2 };

struct DumpThread {
  uint32_t thread_id;
  uint32_t flags;
  char name[32];
  uint64_t registers[23];       // the signal context's general registers, in its order (REG_R8 ...)
  uint8_t floating_point[512];  // the FXSAVE area
  uint64_t stack_address;
  uint64_t stack_length;
};
static_assert(sizeof(DumpThread) == 8 + 32 + 23 * 8 + 512 + 16);

struct DumpModule {
  uint64_t base;
  uint64_t size;
  char name[64];
  char build_id[48];
};
static_assert(sizeof(DumpModule) == 128);

// Where a dump's threads come from: the copies the capture made while the threads were held,
// or the live process (the faulting thread alone, its stack read now).
enum class DumpSource : uint8_t { snapshot, live };
const char* dump_source_text(DumpSource source);  // "the thread snapshot", "the live process"

// Writes the dump to `fd`. `test_mode` 1 writes "partial" and fails with EIO; 2 writes
// "partial" and then faults (the fault is caught). False on failure with `error` set to the
// system error or, after a fault, to its fault code.
bool write_dump(CrashHandlerState& s, int fd, DumpSource source, int test_mode, uint32_t* error, bool* faulted);

}  // namespace zarn::platform
