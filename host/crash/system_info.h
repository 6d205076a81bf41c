// What a report says about the machine and the process: the system description built once at
// installation (kernel and distribution, processor microcode and clock, firmware and board from
// /sys/class/dmi), and, at report time, the processor's name from CPUID, the process's and the
// system's memory and a walk of the address space. The report-time parts read /proc into
// fixed buffers and allocate nothing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zarn::platform {

class ReportText;

// Appends formatted text to `out` (of `capacity` bytes, zero-terminated), never past its end.
void append_text(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The three lines "linux ...", "cpu microcode revision ...", "firmware ..." into `out`.
void describe_system(char* out, size_t capacity);

// The processor's brand string ("?" when the processor does not give one) and its signature
// (CPUID leaf 1, EAX).
void processor_identity(char* brand, size_t capacity, uint32_t* signature);

struct ProcessMemory {
  uint64_t resident = 0, resident_peak = 0, anonymous = 0, virtual_size = 0, virtual_peak = 0;
  uint64_t page_faults = 0, open_files = 0;
  bool open_files_known = false;  // false: the descriptors could not be listed
};
// From /proc/self/status, the resource usage and /proc/self/fd; false when status is unreadable.
bool read_process_memory(ProcessMemory* out);

// The report's "process memory", "process limits", "system memory" and "address space" lines
// (each left out, or its figure shown as "?", when its source cannot be read).
void write_memory_lines(ReportText& text);

}  // namespace zarn::platform
