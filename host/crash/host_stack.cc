#include "host/crash/host_stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/crash/crash_state.h"
#include "portable/memory_map.h"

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

int access_fpreg(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }
int no_proc_name(unw_addr_space_t, unw_word_t, char*, size_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

unw_addr_space_t g_space = nullptr;

// Separate debug files are never searched (nor fetched): the module's own tables are enough.
int no_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

// The function that holds `address` and the offset into it, demangled, from libdw (or from the
// dynamic symbols through dladdr when libdw knows nothing).
bool symbol_of(Dwfl* dwfl, uint64_t address, char* name, size_t capacity, uint64_t* offset) {
  const char* raw = nullptr;
  if (dwfl) {
    if (Dwfl_Module* module = dwfl_addrmodule(dwfl, address)) {
      GElf_Off off = 0;
      GElf_Sym sym;
      raw = dwfl_module_addrinfo(module, address, &off, &sym, nullptr, nullptr, nullptr);
      *offset = off;
    }
  }
  if (!raw) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname) {
      raw = info.dli_sname;
      *offset = address - reinterpret_cast<uint64_t>(info.dli_saddr);
    }
  }
  if (!raw) return false;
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
  accessors.access_fpreg = access_fpreg;
  accessors.resume = resume;
  accessors.get_proc_name = no_proc_name;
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
