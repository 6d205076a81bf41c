// Registration of the native AI and DSP libraries: the libraries' variables located in the
// game's code, the check that the functions the natives replace together are all there, the
// replacements, and the timers that drive the audio DMA and the DSP.
#include <cstdio>
#include <string>

#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/hle/finders.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/log/log.h"
#include "runtime/os/native_timers.h"
#include "runtime/os/os.h"

namespace zarn::audio {
namespace {

// Primary opcodes of the PowerPC instructions lwz and stw. The locate functions pass them to pick
// out the loads or stores of a library function.
constexpr uint32_t kLoadWord = 32, kStoreWord = 36;
// replace() hands this size on with the caller's buffer, so a buffer given to it must hold this
// many bytes.
constexpr uint32_t kMissingCapacity = 1024;
constexpr uint32_t kMailCheckCopies = 8;

// These natives stand in for each other's hardware: replacing some without the rest would
// leave the game's own code reading mailboxes and DMA registers that nothing emulates.
constexpr const char* kCoreSet[] = {
    "AIInit",     "AIInitDMA",        "AIStartDMA",         "AIStopDMA",           "AIRegisterDMACallback", "DSPInit",
    "DSPAddTask", "DSPSendMailToDSP", "DSPReadMailFromDSP", "DSPCheckMailFromDSP", "DSPCheckMailToDSP"};
// These get zarn_audio_dead_function instead of a native of their own. Three of them are also
// where locate_ai reads its variables, so locating has to come before replacing.
constexpr const char* kAiDead[] = {"__AISHandler", "__AIDHandler", "__AICallbackStackSwitch", "__AI_SRC_INIT"};
constexpr const char* kDspDead[] = {"__DSPHandler", "__DSP_exec_task", "__DSP_boot_task", "__DSP_insert_task",
                                    "__DSP_remove_task"};

// An ambiguous name counts as not found: with two matches the count is 2 and the result 0, so
// callers skip the function instead of reading variables out of the wrong copy.
uint32_t unique(const CpuContext* ctx, const char* name) {
  uint32_t count = 0;
  const uint32_t address = zarn_hle_find(ctx, name, &count);
  return count == 1 ? address : 0;
}

uint32_t size_of(const CpuContext* ctx, const char* name) { return zarn_hle_catalog_size(ctx, name); }

// The value register `reg` holds at the k-th call of `callee` in `function`; 0 when unknown.
uint32_t argument(CpuContext* ctx, uint32_t function, const char* name, uint32_t callee, uint32_t k, uint32_t reg,
                  uint32_t sda) {
  uint32_t value = 0;
  if (!function || !callee || !zarn_hle_eval_until(ctx, function, size_of(ctx, name), callee, k, reg, sda, 0, &value)) {
    return 0;
  }
  return value;
}

// Variables are identified by position, not by name: the first word load in __AIDHandler names
// dma_callback, the second dma_active, the third callback_stack. A function that is not unique is
// skipped and its fields keep their initial values. set_interrupt_handler must already be set,
// because the handler arguments are read at its calls.
void locate_ai(CpuContext* ctx, AiLibrary& ai, uint32_t sda) {
  if (const uint32_t f = unique(ctx, "__AIDHandler")) {
    ai.dma_callback = zarn_hle_sda_var(ctx, f, "__AIDHandler", kLoadWord, 0);
    ai.dma_active = zarn_hle_sda_var(ctx, f, "__AIDHandler", kLoadWord, 1);
    ai.callback_stack = zarn_hle_sda_var(ctx, f, "__AIDHandler", kLoadWord, 2);
  }
  if (const uint32_t f = unique(ctx, "__AISHandler"))
    ai.stream_callback = zarn_hle_sda_var(ctx, f, "__AISHandler", kLoadWord, 0);
  if (const uint32_t f = unique(ctx, "__AICallbackStackSwitch")) {
    ai.old_stack = zarn_hle_scan_lis_addi(ctx, f, size_of(ctx, "__AICallbackStackSwitch"));
  }
  if (const uint32_t f = unique(ctx, "AIInit")) {
    ai.init_flag = zarn_hle_sda_var(ctx, f, "AIInit", kLoadWord, 0);
    ai.version = zarn_hle_sda_var(ctx, f, "AIInit", kLoadWord, 1);
    uint32_t k = 0, imm = 0;
    // Stops at the first store that is not found, so k counts the immediates read. Each is taken
    // as a signed 16-bit value, as PowerPC displacements are: 0x8004 becomes -32764.
    for (; k < 14 && zarn_hle_scan_insn_imm(ctx, f, size_of(ctx, "AIInit"), kStoreWord, 13, k, &imm); ++k) {
      ai.timing[k] = int16_t(imm);
    }
    // True only when all 14 were read. After a shorter scan the first entries are filled already,
    // so the flag decides whether the array means anything.
    ai.timing_found = k == 14;
    // Register 4 carries the second argument in the PowerPC calling convention, here the handler.
    // Call 0 in AIInit gives the DMA handler and call 1 the stream handler.
    ai.dma_handler = argument(ctx, f, "AIInit", ai.set_interrupt_handler, 0, 4, sda);
    ai.stream_handler = argument(ctx, f, "AIInit", ai.set_interrupt_handler, 1, 4, sda);
  }
}

void locate_dsp(CpuContext* ctx, DspLibrary& dsp, uint32_t set_interrupt_handler, uint32_t sda) {
  // Found by its place just before __DSPHandler. The init arguments and the boot formats below are
  // both read at calls to this address, so it has to be known first.
  dsp.debug_printf = zarn_hle_anchor_before(ctx, "__DSP_debug_printf", "__DSPHandler");
  if (const uint32_t f = unique(ctx, "DSPInit")) {
    dsp.init_flag = zarn_hle_sda_var(ctx, f, "DSPInit", kLoadWord, 0);
    dsp.version = zarn_hle_sda_var(ctx, f, "DSPInit", kLoadWord, 1);
    // The array follows the order of the stores in DSPInit: store 0 is the fourth variable, store
    // 3 the head of the list. Reordering it would swap the task list variables without any error.
    uint32_t* const stores[4] = {&dsp.tasks.fourth, &dsp.tasks.current, &dsp.tasks.last, &dsp.tasks.first};
    for (uint32_t k = 0; k < 4; ++k) *stores[k] = zarn_hle_sda_var(ctx, f, "DSPInit", kStoreWord, k);
    dsp.handler = argument(ctx, f, "DSPInit", set_interrupt_handler, 0, 4, sda);
    bool all = dsp.debug_printf != 0;
    // Reads r3, r4 and r5 at the first debug message. The evaluator's own result decides success
    // here, so an argument whose value is really 0 still counts as found, which argument() could
    // not tell apart.
    for (uint32_t r = 0; r < 3; ++r) {
      all = all && zarn_hle_eval_until(ctx, f, size_of(ctx, "DSPInit"), dsp.debug_printf, 0, 3 + r, sda, 0,
                                       &dsp.init_arguments[r]);
    }
    dsp.init_arguments_found = all;
  }
  if (const uint32_t f = unique(ctx, "DSPAssertTask")) {
    dsp.tasks.priority = zarn_hle_sda_var(ctx, f, "DSPAssertTask", kStoreWord, 0);
    dsp.tasks.priority_pending = zarn_hle_sda_var(ctx, f, "DSPAssertTask", kStoreWord, 1);
  }
  if (const uint32_t f = unique(ctx, "__DSP_boot_task")) {
    bool all = dsp.debug_printf != 0;
    for (uint32_t k = 0; k < 6; ++k)
      dsp.boot_formats[k] = argument(ctx, f, "__DSP_boot_task", dsp.debug_printf, k, 3, sda);
    // argument() gives 0 for an unknown value, so a single zero among the six addresses marks the
    // whole set as not found.
    for (uint32_t k = 0; k < 6; ++k) all = all && dsp.boot_formats[k] != 0;
    dsp.boot_formats_found = all;
  }
}

// DSPCheckMailFromDSP ends where DSPReadMailFromDSP begins, DSPCheckMailToDSP where
// DSPCheckMailFromDSP begins; both are found that way, not by name.
uint32_t check_from_address(const CpuContext* ctx) {
  return zarn_hle_anchor_before(ctx, "DSPCheckMailFromDSP", "DSPReadMailFromDSP");
}
uint32_t check_to_address(const CpuContext* ctx, uint32_t from) {
  uint32_t copies[kMailCheckCopies];
  // Capped at the array's size, so that the loop below stays within the entries of `copies` even
  // if the count returned is larger.
  const uint32_t n =
      std::min(zarn_hle_find_copies(ctx, "DSPCheckMailToDSP", copies, kMailCheckCopies), kMailCheckCopies);
  const uint32_t size = size_of(ctx, "DSPCheckMailToDSP");
  for (uint32_t i = 0; from && size && i < n; ++i) {
    // The copy wanted is the one that ends exactly at `from`: with a size of 0x10 and `from` at
    // 0x80001010, only a copy at 0x80001000 is taken. When `from` or the size is 0 the loop does
    // not run and the result is 0.
    if (copies[i] + size == from) return copies[i];
  }
  return 0;
}

// Returns the absent names separated by spaces, empty when the whole set is there. Unlike
// unique(), it accepts a name with several matches, except for the two mail checks, where the
// address found through the neighbour decides.
std::string unrecognised_core(const CpuContext* ctx) {
  std::string names;
  const uint32_t from = check_from_address(ctx);
  for (const char* name : kCoreSet) {
    uint32_t count = 0;
    zarn_hle_find(ctx, name, &count);
    bool found = count > 0;
    if (std::string(name) == "DSPCheckMailFromDSP") found = from != 0;
    if (std::string(name) == "DSPCheckMailToDSP") found = check_to_address(ctx, from) != 0;
    if (!found) names += (names.empty() ? "" : " ") + std::string(name);
  }
  return names;
}

void replace(CpuContext* ctx, NativeAudioState& s, const char* name, const char* library, NativeFn fn,
             const char* precedes, char* missing) {
  if (zarn_hle_replace(ctx, name, library, fn, nullptr, 0, precedes, missing, kMissingCapacity)) ++s.replaced;
}

// For functions whose address the caller has worked out itself. An address of 0 and a refused
// installation end alike: the name is added to `missing` and the count stays as it is.
void install_at(CpuContext* ctx, NativeAudioState& s, uint32_t address, const char* name, NativeFn fn,
                std::string& missing) {
  if (address && zarn_hle_install(ctx, address, name, fn)) {
    ++s.replaced;
  } else {
    missing += (missing.empty() ? "" : " ") + std::string(name);
  }
}

}  // namespace
}  // namespace zarn::audio

using namespace zarn::audio;

// Can run again on the same machine: it first undoes its timers and resets the state. Each check
// that can refuse comes before the first replacement, so an early return leaves the game's AI and
// DSP functions as they were and `installed` unset by this run.
void zarn_audio_register_natives(CpuContext* ctx) {
  NativeAudioState& s = native_of(ctx);
  if (s.registered_before) {
    // The timers have to be cancelled before the reset below, which forgets their ids; afterwards
    // nothing could stop them.
    for (TimerSlot* t : {&s.update_timer, &s.dma_timer, &s.dma_start_timer}) {
      if (t->id) zarn::os::cancel_native_timer(ctx, t->id);
    }
    for (TimerSlot& t : s.interrupt_slots) {
      if (t.id) zarn::os::cancel_native_timer(ctx, t.id);
    }
  }
  // The sink and the device are carried over the reset, so a repeated registration keeps its
  // output and its DSP. Counters, registers and located addresses start afresh.
  const AiSampleCallback sink = s.sink;
  void* const sink_user = s.sink_user;
  const DspDeviceOps device = s.device;
  const bool device_installed = s.device_installed;
  s = NativeAudioState{};
  s.registered_before = true;
  s.sink = sink;
  s.sink_user = sink_user;
  s.device = device;
  s.device_installed = device_installed;

  if (!zarn::os::os_of(ctx).native_active) {
    std::fprintf(stderr, "zarn native audio: native OS absent, audio not replaced\n");
    return;
  }
  // The finders read r13-relative variables against the game's small-data base, which the
  // native OS found at its own registration.
  if (zarn_hle_sda_base(ctx) == 0) zarn_hle_set_sda_base(ctx, zarn::os::os_of(ctx).vars.r13);
  s.sda_base = zarn_hle_sda_base(ctx);
  // Must precede both locate calls, which read the registered handlers from the arguments passed
  // to this function.
  s.ai.set_interrupt_handler = zarn_native_find(ctx, "__OSSetInterruptHandler");
  s.ai.register_version = zarn_native_find(ctx, "OSRegisterVersion");
  locate_ai(ctx, s.ai, s.sda_base);
  locate_dsp(ctx, s.dsp, s.ai.set_interrupt_handler, s.sda_base);

  const DspTaskListVars& t = s.dsp.tasks;
  // Only these variables are required. A missing stream callback, old stack, timing table or debug
  // format does not stop the registration.
  const bool variables = s.ai.dma_callback && s.ai.callback_stack && s.ai.init_flag && s.ai.dma_active &&
                         s.dsp.init_flag && t.current && t.last && t.first && t.fourth && t.priority &&
                         t.priority_pending;
  if (!variables) {
    std::fprintf(stderr,
                 "zarn native audio: variables of the AI/DSP libraries not found (AIInit %08X, __AIDHandler %08X, "
                 "DSPInit %08X, DSPAssertTask %08X): audio not replaced\n",
                 unique(ctx, "AIInit"), unique(ctx, "__AIDHandler"), unique(ctx, "DSPInit"),
                 unique(ctx, "DSPAssertTask"));
    return;
  }
  // The last check before anything changes: the core set is replaced as a whole or not at all.
  if (const std::string absent = unrecognised_core(ctx); !absent.empty()) {
    std::fprintf(stderr, "zarn native audio: AI/DSP functions not recognized (%s): audio not replaced\n",
                 absent.c_str());
    return;
  }

  s.regs.control = kAiDsp32k | kAiStreamRate;  // 0x42
  s.mailbox_only = true;
  start_dsp_update_timer(ctx);
  start_ai_dma_timer(ctx);

  char missing[kMissingCapacity] = {};
  for (const zarn::os::NativeEntry& e : ai_natives()) {
    const bool first = std::string(e.name) == "AIRegisterDMACallback";
    replace(ctx, s, e.name, e.library, e.fn, first ? "AIInitDMA" : nullptr, missing);
  }
  for (const char* name : kAiDead) {
    // Called directly and not through replace(), so these functions do not add to the number of
    // replaced functions in the log and the report.
    zarn_hle_replace(ctx, name, "AI", zarn_audio_dead_function, nullptr, 0, nullptr, missing, sizeof missing);
  }
  // install_at appends to a string while the replacement calls append to the fixed buffer. The
  // names move into `more` for the two mail checks and are copied back after them, cut to the
  // buffer if too long, so that the DSP replacements go on with the same list.
  std::string more = missing;
  const uint32_t from = check_from_address(ctx);
  install_at(ctx, s, from, "DSPCheckMailFromDSP", dsp_check_mail_from_dsp, more);
  install_at(ctx, s, check_to_address(ctx, from), "DSPCheckMailToDSP", dsp_check_mail_to_dsp, more);
  std::snprintf(missing, sizeof missing, "%s", more.c_str());
  for (const zarn::os::NativeEntry& e : dsp_natives()) replace(ctx, s, e.name, e.library, e.fn, nullptr, missing);
  for (const char* name : kDspDead) {
    zarn_hle_replace(ctx, name, "DSP", zarn_audio_dead_function, nullptr, 0, nullptr, missing, sizeof missing);
  }
  s.missing = missing;
  // Opens the way for print_audio_report, which prints nothing while this is false.
  s.installed = true;
  zarn_log(LogKind::native,
           "native audio (AI, DSP): %u functions replaced, missing: %s; variables: __AID_Callback %08X, __AID_Active "
           "%08X, __CallbackStack %08X, __OldStack %08X, __AI_init_flag %08X, __DSP_init_flag %08X, tasks: current "
           "%08X, first %08X, last %08X, priority %08X; registered guest handlers: %08X, %08X, %08X; DSP debug "
           "messages %08X (%s)",
           s.replaced, s.missing.empty() ? "none" : s.missing.c_str(), s.ai.dma_callback, s.ai.dma_active,
           s.ai.callback_stack, s.ai.old_stack, s.ai.init_flag, s.dsp.init_flag, t.current, t.first, t.last, t.priority,
           s.ai.dma_handler, s.ai.stream_handler, s.dsp.handler, s.dsp.debug_printf,
           s.dsp.init_arguments_found && s.dsp.boot_formats_found ? "formats read" : "formats not found");
}
