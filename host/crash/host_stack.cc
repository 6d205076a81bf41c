#include "host/crash/host_stack.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/crash/crash_state.h"
#include "portable/memory_map.h"

// libunwind's search of an .eh_frame_hdr table, which it exports (its ptrace and core-file
// unwinders use it) without declaring it in its public headers.
extern "C" int _Ux86_64_dwarf_search_unwind_table(unw_addr_space_t space, unw_word_t ip, unw_dyn_info_t* table,
                                                  unw_proc_info_t* info, int need_unwind_info, void* arg);

namespace zarn::platform {
namespace {

constexpr size_t kSymbolNameMax = 255;

// libunwind's register numbers in the order of the signal context's general registers.
constexpr int kContextRegister[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};

struct Walk {
  const UnwindInput* in;
  unw_word_t registers[17];
};

int access_mem(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EINVAL;
  const UnwindInput& in = *static_cast<Walk*>(arg)->in;
  if (in.copy && address >= in.copy_source && address - in.copy_source + sizeof *value <= in.copy_length) {
    std::memcpy(value, in.copy + (address - in.copy_source), sizeof *value);
    return 0;
  }
  return sys::safe_read(address, value, sizeof *value) ? 0 : -UNW_EINVAL;
}

int access_reg(unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  Walk& walk = *static_cast<Walk*>(arg);
  if (reg < 0 || reg > UNW_X86_64_RIP) return -UNW_EBADREG;
  if (write) walk.registers[reg] = *value;
  else *value = walk.registers[reg];
  return 0;
}

// The module that holds `ip`: the list the report took from the process's mappings, else the
// vDSO (found once, at installation).
sys::ModuleInfo g_vdso;
const sys::ModuleInfo* module_of(uint64_t ip) {
  const CrashHandlerState& s = crash_handler_state();
  for (size_t i = 0; i < s.module_count; ++i)
    if (ip >= s.modules[i].base && ip - s.modules[i].base < s.modules[i].size) return &s.modules[i];
  if (g_vdso.size && ip >= g_vdso.base && ip - g_vdso.base < g_vdso.size) return &g_vdso;
  return nullptr;
}

// The frame description of `ip`, found through the module list and the module's own unwind
// table. libunwind's own lookup walks the dynamic loader's list (dl_iterate_phdr), which waits
// for the loader's lock: a thread that faulted inside dlopen holds it for ever, and the report
// would stand still there. The table is the one the toolchain writes (.eh_frame_hdr, version 1):
// a count of 4 bytes and a sorted table of 4-byte offsets from the header's start.
int find_proc_info(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int need_unwind_info, void* arg) {
  const sys::ModuleInfo* m = module_of(ip);
  constexpr size_t kHeaderSize = 12;  // version, three encodings, frame pointer, entry count
  uint8_t header[kHeaderSize];
  if (!m || !m->unwind_table || m->unwind_table_size < kHeaderSize || !sys::safe_read(m->unwind_table, header, sizeof header))
    return -UNW_ENOINFO;
  const bool four_bytes = (header[1] & 0x0F) == DW_EH_PE_udata4 || (header[1] & 0x0F) == DW_EH_PE_sdata4;
  if (header[0] != 1 || !four_bytes || header[2] != DW_EH_PE_udata4 || header[3] != (DW_EH_PE_datarel | DW_EH_PE_sdata4))
    return -UNW_ENOINFO;
  uint32_t entries = 0;
  std::memcpy(&entries, header + 8, sizeof entries);
  if (entries == 0 || (m->unwind_table_size - kHeaderSize) / 8 < entries) return -UNW_ENOINFO;
  unw_dyn_info_t table{};
  table.format = UNW_INFO_FORMAT_REMOTE_TABLE;
  table.start_ip = m->base;
  table.end_ip = m->base + m->size;
  table.u.rti.segbase = m->unwind_table;
  table.u.rti.table_data = m->unwind_table + kHeaderSize;
  table.u.rti.table_len = uint64_t(entries) * 8 / sizeof(unw_word_t);
  return _Ux86_64_dwarf_search_unwind_table(space, ip, &table, info, need_unwind_info, arg);
}

int access_fpreg(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }
int no_proc_name(unw_addr_space_t, unw_word_t, char*, size_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

unw_addr_space_t g_space = nullptr;

// Separate debug files are never searched (nor fetched): the module's own tables are enough.
int no_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

// The function that holds `address` and the offset into it, demangled, from libdw, which reads
// the symbol tables (.symtab and the dynamic symbols) from the files. Never dladdr: it waits for
// the dynamic loader's lock, which a thread that faulted inside dlopen holds for ever.
bool symbol_of(Dwfl* dwfl, uint64_t address, char* name, size_t capacity, uint64_t* offset) {
  if (!dwfl) return false;
  Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
  if (!module) return false;
  GElf_Off off = 0;
  GElf_Sym sym;
  const char* raw = dwfl_module_addrinfo(module, address, &off, &sym, nullptr, nullptr, nullptr);
  if (!raw) return false;
  *offset = off;
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::strncpy(name, status == 0 && demangled ? demangled : raw, capacity - 1);
  name[capacity - 1] = 0;
  std::free(demangled);
  return true;
}

}  // namespace

bool init_unwinder() {
  if (g_space) return true;
  unw_accessors_t accessors = *unw_get_accessors(unw_local_addr_space);
  accessors.access_mem = access_mem;
  accessors.access_reg = access_reg;
  accessors.find_proc_info = find_proc_info;
  accessors.access_fpreg = access_fpreg;
  accessors.resume = resume;
  accessors.get_proc_name = no_proc_name;
  sys::vdso_module(&g_vdso);
  g_space = unw_create_addr_space(&accessors, 0);
  if (!g_space) return false;
  // Stacks change between reports: nothing read is kept.
  unw_set_caching_policy(g_space, UNW_CACHE_NONE);
  return true;
}

size_t unwind_frames(const UnwindInput& in, uint64_t* frames, size_t max) {
  if (!in.context || max == 0) return 0;
  Walk walk{&in, {}};
  for (int r = 0; r <= UNW_X86_64_RIP; ++r) walk.registers[r] = unw_word_t(in.context->uc_mcontext.gregs[kContextRegister[r]]);
  frames[0] = walk.registers[UNW_X86_64_RIP];
  if (frames[0] == 0) return 0;
  size_t count = 1;
  unw_cursor_t cursor;
  if (!g_space || unw_init_remote(&cursor, g_space, &walk) < 0) return count;
  while (count < max && unw_step(&cursor) > 0) {
    unw_word_t ip = 0, sp = 0;
    unw_get_reg(&cursor, UNW_REG_IP, &ip);
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    if (ip == 0) break;
    if (in.copy && (sp < in.copy_source || sp + 8 > in.copy_source + in.copy_length)) break;
    frames[count++] = ip;
  }
  return count;
}

void write_symbolized_frames(ReportText& text, const CrashHandlerState& s, const uint64_t* frames, size_t count) {
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, no_debuginfo, nullptr, nullptr};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  if (dwfl && (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
    dwfl_end(dwfl);
    dwfl = nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    char location[160], name[kSymbolNameMax + 1];
    uint64_t offset = 0;
    describe_host_address(s, frames[i], location, sizeof location);
    // A return address may lie just past the end of its caller (a call it never returns from).
    const uint64_t inside = i > 0 ? frames[i] - 1 : frames[i];
    if (symbol_of(dwfl, inside, name, sizeof name, &offset)) {
      if (i > 0) ++offset;
      text.printf("  #%zu %016llX %s (%s+0x%llX)\n", i, (unsigned long long)frames[i], location, name,
                  (unsigned long long)offset);
    } else {
      text.printf("  #%zu %016llX %s\n", i, (unsigned long long)frames[i], location);
    }
  }
  if (dwfl) dwfl_end(dwfl);
}

}  // namespace zarn::platform
