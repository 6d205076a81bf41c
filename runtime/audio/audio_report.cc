/*
 * Prints the audio counters of a finished or paused run as text and works out which microcode name
 * to show. The two print functions only read the machine's state and return at once when it has no
 * audio subsystem. The AI and DSP lines also need a completed registration, and they take the
 * microcode name from the same function that other callers can use.
 */
#include "runtime/audio/audio_report.h"

#include <utility>

#include "runtime/audio/audio_state.h"

namespace zarn::audio {
namespace {

using ull = unsigned long long;
constexpr double kMiB = 1024.0 * 1024.0;

// The pointer may lead into `s`, so the string has to live until the text has been printed.
const char* or_none(const std::string& s) { return s.empty() ? "none" : s.c_str(); }

}  // namespace

std::string microcode_in_use(const NativeAudioState& n) {
  // A device may come without a name function; the remembered name is then tried next, even though
  // a device is bound.
  if (n.device_installed && n.device.microcode_name) return n.device.microcode_name(n.device.user);
  if (!n.remembered_microcode.empty()) return n.remembered_microcode;
  return "none";
}

void print_aram_report(const CpuContext* ctx, FILE* out) {
  if (!ctx->subsystems.audio) return;
  const AramState& a = audio_of(ctx).aram;
  // Bytes are shown in binary megabytes: 1572864 bytes print as 1.5 MiB.
  std::fprintf(out,
               "native ARAM: %llu transfers (%llu to ARAM, %llu to RAM), %.1f MiB, %llu callbacks; stack 0x%08X; %u "
               "functions replaced, missing: %s\n",
               ull(a.transfers), ull(a.to_aram), ull(a.to_ram), double(a.bytes) / kMiB, ull(a.callbacks),
               a.stack_pointer, a.replaced, or_none(a.missing));
}

void print_audio_report(const CpuContext* ctx, FILE* out) {
  if (!ctx->subsystems.audio) return;
  const NativeAudioState& n = native_of(ctx);
  if (!n.installed) return;
  const NativeAudioCounters& c = n.counters;
  // The rate is derived from the control register as it stands now, so after a rate change the
  // report shows only the last one.
  const uint32_t rate = (n.regs.control & kAiDsp32k) ? kAiRate32k : kAiRate48k;
  // Arguments must match the format in number, order and type, hence the casts for %llu. The
  // temporary microcode name lives until the call ends, long enough for its c_str().
  std::fprintf(out,
               "native audio: DMA %llu blocks (+%llu silent, DMA stopped), %llu buffers read, %u Hz, %llu activations; "
               "DMA interrupts %llu raised, %llu delivered (%llu callbacks already in progress, %llu without a callback, "
               "%llu on the AIInit stack); DSP: %llu mails to the DSP, %llu to the CPU (%llu lost), interrupts %llu "
               "raised, %llu delivered (INIT %llu, RESUME %llu, YIELD %llu, DONE %llu, REQUEST %llu, others %llu, "
               "without mail %llu); tasks added %llu, starts %llu, switches %llu, DSPAssertTask %llu, DSPCancelTask "
               "%llu; rate changes %llu; microcode %s; %u functions replaced, missing: %s\n",
               ull(c.dma_blocks), ull(c.silent_blocks), ull(c.buffers), rate, ull(c.dma_activations), ull(c.ai_raised),
               ull(c.ai_delivered), ull(c.ai_busy), ull(c.ai_without_callback), ull(c.ai_stack_switches),
               ull(c.mails_to_dsp), ull(c.mails_to_cpu), ull(c.mails_lost), ull(c.dsp_raised), ull(c.dsp_delivered),
               ull(c.dsp_by_kind[0]), ull(c.dsp_by_kind[1]), ull(c.dsp_by_kind[2]), ull(c.dsp_by_kind[3]),
               ull(c.dsp_by_kind[4]), ull(c.dsp_other), ull(c.dsp_without_mail), ull(c.tasks_added), ull(c.task_starts),
               ull(c.task_switches), ull(c.asserts), ull(c.cancels), ull(c.rate_changes),
               microcode_in_use(n).c_str(), n.replaced, or_none(n.missing));
  if (c.dsp_raised_at_once)
    std::fprintf(out, "native audio: %llu DSP interrupts raised at once (no native timer free)\n",
                 ull(c.dsp_raised_at_once));
  // What went wrong only now and then: a line each, when it happened at all.
  const std::pair<uint64_t, const char*> mishaps[] = {
      {c.interrupts_lost, "interrupts lost (native interrupt queue full)"},
      {c.timers_lost, "native timers refused (timer table full)"},
      {c.ignored_without_task, "task mails and DSPAssertTask calls ignored (no current task)"},
  };
  for (const auto& [count, what] : mishaps) {
    // A count of zero prints nothing, so a run without mishaps adds no lines here.
    if (count) std::fprintf(out, "native audio: %llu %s\n", ull(count), what);
  }
}

}  // namespace zarn::audio
