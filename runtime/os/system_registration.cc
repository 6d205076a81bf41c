// Registration of the OS system, cache and output natives, the guest log and the final
// report's OS lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/hle/finders.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/hle/rel_link.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/log/setting_path.h"
#include "runtime/os/natives.h"
#include "runtime/os/registration.h"
#include "runtime/os/system_natives.h"
#include "runtime/ppc/instruction.h"

namespace zarn::os {

namespace {

// What the system natives need of the game's code: the handler-table variable, the reboot
// parameters, the SRAM control block, the audio start-up's arena-top function and DSP program.
void locate_system_variables(CpuContext* ctx) {
  Os& os = os_of(ctx);
  SystemState& sys = os.system;
  const uint32_t set_handler = zarn_hle_find_unique(ctx, "__OSSetInterruptHandler", nullptr);
  os.interrupt_table_var = zarn_hle_sda_var(ctx, set_handler, "__OSSetInterruptHandler", ppc::kLwz, 0);
  sys.set_interrupt_handler = set_handler;
  // What EXIInit and __OSInitMemoryProtection install and register.
  const char* const kExiHandlers[3] = {"EXIIntrruptHandler", "TCIntrruptHandler", "EXTIntrruptHandler"};
  for (int i = 0; i < 3; ++i) sys.exi_handlers[i] = zarn_hle_find_unique(ctx, kExiHandlers[i], nullptr);
  sys.mem_handler = zarn_hle_find_unique(ctx, "MEMIntrruptHandler", nullptr);
  sys.register_reset_function = zarn_hle_find_unique(ctx, "OSRegisterResetFunction", nullptr);
  sys.register_version = zarn_hle_find_unique(ctx, "OSRegisterVersion", nullptr);
  uint32_t size = 0;
  if (const uint32_t protect = zarn_hle_find_unique(ctx, "__OSInitMemoryProtection", &size); protect && sys.register_reset_function)
    zarn_hle_eval_until(ctx, protect, size, sys.register_reset_function, 0, 3, os.vars.r13, 0, &sys.memory_reset_info);
  if (const uint32_t exi_init = zarn_hle_find_unique(ctx, "EXIInit", &size)) {
    sys.exi_version = zarn_hle_sda_var(ctx, exi_init, "EXIInit", ppc::kLwz, 1);
    if (const uint32_t get_id = zarn_hle_find_unique(ctx, "EXIGetID", nullptr))
      zarn_hle_eval_until(ctx, exi_init, size, get_id, 0, 5, os.vars.r13, 0, &sys.exi_id_word);
  }
  os.set_exception_handler = zarn_hle_find_unique(ctx, "__OSSetExceptionHandler", nullptr);
  os.external_interrupt_handler = zarn_hle_find_unique(ctx, "ExternalInterruptHandler", nullptr);
  os.system.get_gbs_mode = zarn_hle_find_unique(ctx, "OSGetGbsMode", nullptr);
  os.system.set_gbs_mode = zarn_hle_find_unique(ctx, "OSSetGbsMode", nullptr);
  // OSGetResetCode begins by building the reboot parameters' address.
  zarn_hle_read_lis_addi(ctx, zarn_hle_find_unique(ctx, "OSGetResetCode", nullptr), 0, 4, &os.system.reboot);
  const uint32_t init_sram = zarn_hle_find_unique(ctx, "__OSInitSram", &size);
  const uint32_t dc_invalidate = zarn_hle_find_unique(ctx, "DCInvalidateRange", nullptr);
  if (init_sram && dc_invalidate)
    zarn_hle_eval_until(ctx, init_sram, size, dc_invalidate, 0, 3, os.vars.r13, 0, &os.system.sram);
  if (const uint32_t audio = zarn_hle_find_unique(ctx, "__OSInitAudioSystem", &size)) {
    // Its first call returns the top of the arena; its second memcpy copies the DSP program.
    for (uint32_t off = 0; off < size; off += 4) {
      if (zarn_hle_branch_target(ctx, audio, off, &os.system.audio_arena_top_fn)) break;
    }
    if (const uint32_t copy = zarn_hle_find_unique(ctx, "memcpy", nullptr))
      zarn_hle_eval_until(ctx, audio, size, copy, 1, 4, os.vars.r13, 0, &os.system.dsp_bootstrap);
  }
}

}  // namespace

void register_system_natives(CpuContext* ctx) {
  Os& os = os_of(ctx);
  if (!os.native_active) return;
  // The one reading of the setting: the host's start-up line reports this value.
  const char* lang = std::getenv("ZARN_LANGUAGE");
  os.system.language =
      lang && *lang ? uint8_t(setting_unsigned_or("ZARN_LANGUAGE", lang, 0, UINT8_MAX, 0, kPrefixedBase)) : 0;
  locate_system_variables(ctx);
  std::vector<NativeEntry> table;
  for (const NativeEntry& e : system_natives()) {
    bool sram = std::strcmp(e.name, "__OSInitSram") == 0 || std::strcmp(e.name, "UnlockSram@OSRtc") == 0;
    if (!sram || os.system.sram) table.push_back(e);  // without the block the game's SRAM code runs
  }
  const NativeGroup& group = os.system_group = register_native_group(ctx, table);
  if (!os.system.sram)
    std::fprintf(stderr, "zarn native OS: SRAM control block not found (__OSInitSram): SRAM not replaced\n");
  for (const char* name : dead_function_names()) zarn_hle_replace_in_library(ctx, name, nullptr, native_dead_function);
  zarn_log(LogKind::native,
           "native OS (system): %u functions replaced, missing: %s; handler table %08X, SRAM %08X, reset code %08X, "
           "DSP bootstrap %08X",
           group.replaced, group.missing_text(), os.interrupt_table_var, os.system.sram, os.system.reboot, os.system.dsp_bootstrap);
}

void register_cache_natives(CpuContext* ctx) {
  const NativeGroup& group = os_of(ctx).cache_group = register_native_group(ctx, cache_natives());
  zarn_log(LogKind::native, "native cache: %u functions replaced, missing: %s", group.replaced, group.missing_text());
}

void register_os_output_natives(CpuContext* ctx) {
  // Its bytes whatever they are (items that do not parse are named); the parse keeps its first
  // 511 characters.
  if (const std::optional<std::string> value = env_bytes("ZARN_FORCE_ARG"))
    zarn_hle_parse_force_args(ctx, value->c_str());
  for (const NativeEntry& e : output_natives()) zarn_hle_replace_all(ctx, e.name, e.fn);
  zarn_hle_replace_all(ctx, "OSLink", oslink_native);
  zarn_hle_replace_all(ctx, "OSUnlink", osunlink_native);
}

void set_guest_log_file(CpuContext* ctx, FILE* file) { os_of(ctx).system.guest_log = file; }
FILE* guest_log_file(CpuContext* ctx) { return os_of(ctx).system.guest_log; }


}  // namespace zarn::os
