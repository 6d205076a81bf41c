/*
 * Collects facts about the machine and the process from /proc, /sys, CPUID and system calls, and
 * formats them for the report. describe_system and processor_identity fill the caller's buffers,
 * while write_memory_lines appends to the report text and drives the limit and address-space
 * lines. The small file readers underneath work in fixed buffers, and a value that cannot be read
 * mostly shows up as "?" or is left out, so one missing source does not stop the rest.
 */
#include "host/crash/system_info.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/crash/report_text.h"
#include "portable/memory_map.h"
#include "portable/system_file.h"

namespace zarn::platform {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr size_t kLargestSlots = 12;
constexpr uint64_t kGuardPageMax = 64 * 1024;

// Reads a small text file into out (zero-terminated, trailing line breaks dropped); false when
// it cannot be read or is empty.
bool read_small_file(const char* path, char* out, size_t capacity) {
  // A failed read returns a negative count and is treated like an empty file; out then holds an
  // empty string.
  const ssize_t n = sys::read_system_file(path, out, capacity);
  size_t length = n > 0 ? size_t(n) : 0;
  while (length > 0 && (out[length - 1] == '\n' || out[length - 1] == ' ')) --length;
  out[length] = 0;
  return length > 0;
}

// The value after "key" and a separator (':' or '=') on a line of `text`, into out.
bool field_of(const char* text, const char* key, char* out, size_t capacity) {
  const size_t key_length = std::strlen(key);
  for (const char* line = text; line && *line;) {
    if (std::strncmp(line, key, key_length) == 0) {
      const char* p = line + key_length;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == ':' || *p == '=') {
        ++p;
        while (*p == ' ' || *p == '\t' || *p == '"') ++p;
        size_t n = 0;
        while (p[n] && p[n] != '\n' && n + 1 < capacity) {
          out[n] = p[n];
          ++n;
        }
        while (n > 0 && (out[n - 1] == '"' || out[n - 1] == ' ')) --n;
        out[n] = 0;
        return true;
      }
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return false;
}

// The kernel writes these values in kB: "VmRSS: 2048 kB" gives 2097152 bytes. A missing field
// gives 0, the same as a real zero.
uint64_t kib_field(const char* text, const char* key) {
  char value[64];
  if (!field_of(text, key, value, sizeof value)) return 0;
  unsigned long long kib = 0;
  std::sscanf(value, "%llu", &kib);
  return uint64_t(kib) * 1024;
}

// The process's open descriptors; false when they cannot be listed (at the open-file limit,
// the listing needs one more).
bool count_open_files(uint64_t* out) {
  const int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[4096];
  uint64_t count = 0;
  for (;;) {
    // The raw system call fills the stack buffer directly, where opendir would allocate. 0 ends
    // the listing, and an error ends it with what was counted so far.
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // In the kernel's linux_dirent64 record the length is a 16-bit value at offset 16 and the
      // name starts at offset 19, after the type byte.
      const unsigned short length = *reinterpret_cast<const unsigned short*>(buffer + at + 16);
      const char* name = buffer + at + 19;
      // Skips "." and ".."; the other names are descriptor numbers. With 0, 1, 2 and the listing's
      // own descriptor the count is 4, reported as 3.
      if (name[0] != '.') ++count;
      at += length;
    }
  }
  close(fd);
  *out = count > 0 ? count - 1 : 0;  // the listing's own descriptor
  return true;
}

// "unlimited" or the limit in MiB (bytes) or as a count.
void limit_text(rlim_t value, bool bytes, char* out, size_t capacity) {
  if (value == RLIM_INFINITY)
    std::snprintf(out, capacity, "unlimited");
  else if (bytes)
    std::snprintf(out, capacity, "%.1f MiB", double(value) / kMiB);
  else
    std::snprintf(out, capacity, "%llu", (unsigned long long)value);
}

// The process's own limits beside the system's memory: an allocation that fails under an
// address-space limit (ulimit -v) fails with memory to spare, and a file that cannot be opened
// at the open-file limit fails with the disk to spare.
void write_limit_lines(ReportText& text, const ProcessMemory* m) {
  static const struct {
    int resource;
    const char* name;
    bool bytes;
  } kLimits[] = {{RLIMIT_AS, "address space (RLIMIT_AS)", true},
                 {RLIMIT_DATA, "data (RLIMIT_DATA)", true},
                 {RLIMIT_NOFILE, "open files (RLIMIT_NOFILE)", false}};
  text.printf("process limits:");
  const char* separator = " ";
  for (const auto& l : kLimits) {
    struct rlimit r {};
    // Both start as "?", so a failed getrlimit compares equal below and prints no hard limit.
    char soft[32] = "?", hard[32] = "?";
    if (getrlimit(l.resource, &r) == 0) {
      limit_text(r.rlim_cur, l.bytes, soft, sizeof soft);
      limit_text(r.rlim_max, l.bytes, hard, sizeof hard);
    }
    text.printf("%s%s %s", separator, l.name, soft);
    // Compares the printed texts, so two byte limits that round to the same tenth of a MiB show as
    // one.
    if (std::strcmp(soft, hard) != 0) text.printf(" (hard %s)", hard);
    if (m && l.resource == RLIMIT_AS && r.rlim_cur != RLIM_INFINITY)
      text.printf(", %.1f MiB in use", double(m->virtual_size) / kMiB);
    if (m && l.resource == RLIMIT_NOFILE && m->open_files_known)
      text.printf(", %llu open", (unsigned long long)m->open_files);
    separator = "; ";
  }
  text.printf("\n");
}

struct AddressSpace {
  int regions = 0;
  // [0] private, [1] mapped, [2] image; committed and reserved bytes and counts.
  double committed[3] = {}, reserved[3] = {};
  uint64_t committed_count[3] = {}, reserved_count[3] = {};
  double guard = 0, executable_private = 0;
  struct Slot {
    uint64_t base = 0, size = 0;
    char perms[5] = {};
  } largest[kLargestSlots];
};

// Called for each region of the memory map, with the totals passed through user. Only private
// regions that have some access right get as far as the list of the largest ones.
bool count_region(const sys::MemoryRegion& r, void* user) {
  AddressSpace& a = *static_cast<AddressSpace*>(user);
  ++a.regions;
  const uint64_t size = r.end - r.start;
  const bool file = r.inode != 0;
  // Code and data of loaded files count as images, other file or shared mappings as mapped,
  // the rest (heap, stacks, anonymous memory) as private.
  const int type = !file && !r.shared ? 0 : (file && !r.shared && r.path[0] == '/') ? 2 : 1;
  // A mapping without any access right only holds address space, so it counts as reserved.
  const bool reserved = !r.read && !r.write && !r.execute;
  if (reserved) {
    a.reserved[type] += double(size);
    ++a.reserved_count[type];
    // A small private one also counts as a guard page: a 4 KiB region is added to both the
    // reserved and the guard total.
    if (type == 0 && size <= kGuardPageMax) a.guard += double(size);
    return true;
  }
  a.committed[type] += double(size);
  ++a.committed_count[type];
  if (type != 0) return true;
  if (r.execute) a.executable_private += double(size);
  // Keeps the 12 largest by replacing the smallest slot. Unused slots have size 0, so they are
  // filled before any real entry is pushed out.
  size_t smallest = 0;
  for (size_t i = 1; i < kLargestSlots; ++i)
    if (a.largest[i].size < a.largest[smallest].size) smallest = i;
  if (size > a.largest[smallest].size) {
    a.largest[smallest].base = r.start;
    a.largest[smallest].size = size;
    std::memcpy(a.largest[smallest].perms, r.perms, sizeof r.perms);
  }
  return true;
}

void write_address_space(ReportText& text) {
  static AddressSpace a;
  // The static object outlives the call, so without this reset a second report would add to the
  // totals of the first.
  a = AddressSpace{};
  if (!sys::for_each_region(count_region, &a)) return;
  static const char* const kTypes[] = {"private", "mapped", "image"};
  text.printf("address space (%d regions):", a.regions);
  for (int t = 0; t < 3; ++t)
    text.printf(" %s %.1f MiB committed in %llu, %.1f MiB reserved in %llu;", kTypes[t], a.committed[t] / kMiB,
                (unsigned long long)a.committed_count[t], a.reserved[t] / kMiB, (unsigned long long)a.reserved_count[t]);
  text.printf(" guard pages %.0f KiB; executable private %.1f MiB\n", a.guard / 1024.0, a.executable_private / kMiB);
  // Largest first (a handful of slots: a plain selection sort).
  for (size_t i = 0; i < kLargestSlots; ++i)
    for (size_t j = i + 1; j < kLargestSlots; ++j)
      if (a.largest[j].size > a.largest[i].size) {
        const AddressSpace::Slot t = a.largest[i];
        a.largest[i] = a.largest[j];
        a.largest[j] = t;
      }
  text.printf("largest committed private regions:");
  // Stops at the first empty slot, which works because the sort has moved those to the end. Three
  // regions go on a line.
  for (size_t i = 0; i < kLargestSlots && a.largest[i].size; ++i)
    text.printf("%s%016llX %.1f MiB %s", i % 3 == 0 ? "\n " : ";", (unsigned long long)a.largest[i].base,
                double(a.largest[i].size) / kMiB, a.largest[i].perms);
  text.printf("\n");
}

}  // namespace

// out must already hold a terminated string, as the new text goes after its end. Text that does
// not fit is cut, and a full buffer is left as it is.
void append_text(char* out, size_t capacity, const char* format, ...) {
  const size_t used = std::strlen(out);
  if (used + 1 >= capacity) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(out + used, capacity - used, format, args);
  va_end(args);
}

void describe_system(char* out, size_t capacity) {
  // append_text measures the existing string, so the buffer has to start out empty.
  out[0] = 0;
  struct utsname u;
  char release[160] = "?", os[160] = "?", text[4096];
  if (uname(&u) == 0) std::snprintf(release, sizeof release, "%s %s", u.release, u.version);
  if (read_small_file("/etc/os-release", text, sizeof text)) field_of(text, "PRETTY_NAME", os, sizeof os);
  append_text(out, capacity, "linux %s, %s\n", os, release);

  // Only the start of a long processor list may fit here; that is enough, because field_of takes
  // the first entry.
  static char cpuinfo[65536];
  char microcode[64];
  if (read_small_file("/proc/cpuinfo", cpuinfo, sizeof cpuinfo) && field_of(cpuinfo, "microcode", microcode, sizeof microcode))
    append_text(out, capacity, "cpu microcode revision %s", microcode);
  else
    append_text(out, capacity, "cpu microcode revision ?");
  char khz[32];
  // The maximum frequency is read only when the base frequency is unavailable. Both are in kHz, so
  // 3600000 prints as 3600 MHz.
  if (read_small_file("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", khz, sizeof khz) ||
      read_small_file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", khz, sizeof khz)) {
    unsigned long long k = 0;
    if (std::sscanf(khz, "%llu", &k) == 1 && k) append_text(out, capacity, ", nominal %llu MHz", k / 1000);
  }
  append_text(out, capacity, "\n");

  static const struct {
    const char* file;
    const char* label;
  } kFirmware[] = {{"bios_vendor", "vendor"}, {"bios_version", "version"}, {"bios_date", "date"},
                   {"sys_vendor", "system"},  {"product_name", "product"}, {"board_name", "board"}};
  append_text(out, capacity, "firmware");
  bool any = false;
  for (const auto& item : kFirmware) {
    char path[96], value[160];
    std::snprintf(path, sizeof path, "/sys/class/dmi/id/%s", item.file);
    // Entries that are absent or not readable by this user are skipped; any then keeps the commas
    // right, and a lone "?" stands for a list with no entries.
    if (!read_small_file(path, value, sizeof value)) continue;
    append_text(out, capacity, "%s %s \"%s\"", any ? "," : "", item.label, value);
    any = true;
  }
  append_text(out, capacity, "%s\n", any ? "" : " ?");
}

void processor_identity(char* brand, size_t capacity, uint32_t* signature) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  *signature = __get_cpuid(1, &a, &b, &c, &d) ? a : 0;
  char raw[49] = {};
  // Extended leaves 0x80000002 to 0x80000004 each return 16 bytes of the name in EAX, EBX, ECX and
  // EDX, 48 in all; the 49th byte of raw stays zero as terminator. The highest supported leaf is
  // checked first.
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002 + leaf, &a, &b, &c, &d);
      std::memcpy(raw + leaf * 16, &a, 4);
      std::memcpy(raw + leaf * 16 + 4, &b, 4);
      std::memcpy(raw + leaf * 16 + 8, &c, 4);
      std::memcpy(raw + leaf * 16 + 12, &d, 4);
    }
  }
  // Some processors pad the name with leading blanks. If nothing else is left, "?" is printed.
  const char* p = raw;
  while (*p == ' ') ++p;
  std::snprintf(brand, capacity, "%s", *p ? p : "?");
}

// On false the fields of out are not filled, so callers must check the result before using them.
bool read_process_memory(ProcessMemory* out) {
  char status[8192];
  if (!read_small_file("/proc/self/status", status, sizeof status)) return false;
  out->resident = kib_field(status, "VmRSS");
  out->resident_peak = kib_field(status, "VmHWM");
  out->anonymous = kib_field(status, "RssAnon");
  out->virtual_size = kib_field(status, "VmSize");
  out->virtual_peak = kib_field(status, "VmPeak");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Minor faults, served without disk access, and major ones are added together.
  out->page_faults = uint64_t(usage.ru_minflt + usage.ru_majflt);
  out->open_files_known = count_open_files(&out->open_files);
  return true;
}

void write_memory_lines(ReportText& text) {
  ProcessMemory m;
  const bool process = read_process_memory(&m);
  if (process) {
    char open_files[24] = "?";
    if (m.open_files_known) std::snprintf(open_files, sizeof open_files, "%llu", (unsigned long long)m.open_files);
    text.printf(
        "process memory: resident %.1f MiB (peak %.1f), anonymous %.1f MiB, virtual %.1f MiB (peak %.1f), page "
        "faults %llu, open files %s\n",
        double(m.resident) / kMiB, double(m.resident_peak) / kMiB, double(m.anonymous) / kMiB,
        double(m.virtual_size) / kMiB, double(m.virtual_peak) / kMiB, (unsigned long long)m.page_faults, open_files);
  }
  write_limit_lines(text, process ? &m : nullptr);
  char meminfo[8192];
  if (read_small_file("/proc/meminfo", meminfo, sizeof meminfo)) {
    const double total = double(kib_field(meminfo, "MemTotal")), available = double(kib_field(meminfo, "MemAvailable"));
    const double limit = double(kib_field(meminfo, "CommitLimit")), committed = double(kib_field(meminfo, "Committed_AS"));
    // Guards the division too, as a missing MemTotal reads as 0. With 16000 MiB total and 4000
    // available the sum is 100 - 25 + 0.5, cut to 75 %. Committed memory can exceed the limit
    // under overcommit; the remainder then prints as 0 instead of a negative number.
    if (total > 0)
      text.printf("system memory: %u %% used, %.0f of %.0f MiB physical available, %.0f of %.0f MiB commit available\n",
                  unsigned(100.0 - available * 100.0 / total + 0.5), available / kMiB, total / kMiB,
                  limit > committed ? (limit - committed) / kMiB : 0.0, limit / kMiB);
  }
  write_address_space(text);
}

}  // namespace zarn::platform
