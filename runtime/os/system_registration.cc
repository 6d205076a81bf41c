// Registration of the OS system, cache and output natives, the guest log and the final
// report's OS lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu/guest_ram.h"
#include "runtime/hle/registry.h"
#include "runtime/hle/rel_link.h"
#include "runtime/log/log.h"
#include "runtime/os/locators.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/system_natives.h"
#include "runtime/user/user.h"

namespace zarn::os {

namespace {

const char* or_none(const std::string& s) { return s.empty() ? "none" : s.c_str(); }

// What the system natives need of the game's code: the handler-table variable, the reboot
// parameters, the SRAM control block, the audio start-up's arena-top function and DSP program.
void locate_system_variables(CpuContext* ctx) {
  Os& os = os_of(ctx);
  const GuestRam ram(ctx);
  int32_t disp;
  if (r13_access(ctx, unique_function(ctx, "__OSSetInterruptHandler"), 32, 0, &disp))
    os.interrupt_table_var = os.vars.r13 + uint32_t(disp);
  os.set_exception_handler = unique_function(ctx, "__OSSetExceptionHandler");
  os.external_interrupt_handler = unique_function(ctx, "ExternalInterruptHandler");
  os.system.get_gbs_mode = unique_function(ctx, "OSGetGbsMode");
  os.system.set_gbs_mode = unique_function(ctx, "OSSetGbsMode");
  if (uint32_t f = unique_function(ctx, "OSGetResetCode")) {
    uint32_t w0 = ram.read32(f), w1 = ram.read32(f + 4);
    if (w0 >= 0x3C000000u && w0 <= 0x3FFFFFFFu && w1 >= 0x38000000u && w1 <= 0x3BFFFFFFu)
      os.system.reboot = (uint32_t(uint16_t(w0)) << 16) + uint32_t(int32_t(int16_t(uint16_t(w1))));
  }
  RegisterValues at;
  uint32_t init_sram = unique_function(ctx, "__OSInitSram"), dc_invalidate = unique_function(ctx, "DCInvalidateRange");
  if (init_sram && dc_invalidate && evaluate_until_call(ctx, init_sram, dc_invalidate, os.vars.r13, &at) &&
      (at.known & (1u << 3)))
    os.system.sram = at.value[3];
  if (uint32_t audio = unique_function(ctx, "__OSInitAudioSystem")) {
    for (uint32_t pc = audio; pc < audio + 4 * 64; pc += 4) {
      uint32_t w = ram.read32(pc);
      if ((w & 0xFC000003u) == 0x48000001u) {
        int32_t li = int32_t(w & 0x03FFFFFC);
        if (li & 0x02000000) li -= 0x04000000;
        os.system.audio_arena_top_fn = pc + uint32_t(li);
        break;
      }
    }
    RegisterValues at_copy;
    if (uint32_t copy = unique_function(ctx, "memcpy");
        copy && evaluate_until_call(ctx, audio, copy, os.vars.r13, &at_copy, 1) && (at_copy.known & (1u << 4)))
      os.system.dsp_bootstrap = at_copy.value[4];
  }
}

}  // namespace

void register_system_natives(CpuContext* ctx) {
  Os& os = os_of(ctx);
  if (!os.native_active) return;
  const char* lang = std::getenv("ZARN_LANGUAGE");
  os.system.language = lang && *lang ? uint8_t(std::strtoul(lang, nullptr, 0)) : 0;
  locate_system_variables(ctx);
  std::string missing;
  std::vector<NativeEntry> table;
  for (const NativeEntry& e : system_natives()) {
    bool sram = std::strcmp(e.name, "__OSInitSram") == 0 || std::strcmp(e.name, "UnlockSram@OSRtc") == 0;
    if (!sram || os.system.sram) table.push_back(e);  // without the block the game's SRAM code runs
  }
  uint32_t n = register_natives(ctx, table, &missing);
  if (!os.system.sram)
    std::fprintf(stderr, "zarn native OS: SRAM control block not found (__OSInitSram): SRAM not replaced\n");
  for (const char* name : dead_function_names()) zarn_hle_replace_in_library(ctx, name, nullptr, native_dead_function);
  zarn_log(LogKind::native,
           "native OS (system): %u functions replaced, missing: %s; handler table %08X, SRAM %08X, reset code %08X, "
           "DSP bootstrap %08X",
           n, or_none(missing), os.interrupt_table_var, os.system.sram, os.system.reboot, os.system.dsp_bootstrap);
}

void register_cache_natives(CpuContext* ctx) {
  std::string missing;
  uint32_t n = register_natives(ctx, cache_natives(), &missing);
  zarn_log(LogKind::native, "native cache: %u functions replaced, missing: %s", n, or_none(missing));
}

void register_os_output_natives(CpuContext* ctx) {
  char value[512];
  if (zarn_getenv_utf8("ZARN_FORCE_ARG", value, sizeof value)) zarn_hle_parse_force_args(ctx, value);
  for (const NativeEntry& e : output_natives()) zarn_hle_replace_all(ctx, e.name, e.fn);
  zarn_hle_replace_all(ctx, "OSLink", oslink_native);
  zarn_hle_replace_all(ctx, "OSUnlink", osunlink_native);
}

bool open_guest_log(CpuContext* ctx, const char* path) {
  FILE* f = path && *path ? std::fopen(path, "ab") : nullptr;
  if (!f) {
    std::fprintf(stderr, "zarn native OS: guest log %s cannot be opened\n", path ? path : "(none)");
    return false;
  }
  Os& os = os_of(ctx);
  if (os.system.guest_log) std::fclose(os.system.guest_log);
  os.system.guest_log = f;
  return true;
}

void print_os_statistics(const CpuContext* ctx, FILE* stream) {
  print_interrupt_statistics(ctx, stream);
  if (os_of(ctx).busy.created) busywait_report(ctx, stream);
}

}  // namespace zarn::os
