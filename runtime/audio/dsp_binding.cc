/*
 * Joins the audio state's DSP core to a machine in both directions. The core's mails leave through
 * host callbacks, while task starts, CPU mails and updates come back in through the device
 * operations. Both sides carry the CpuContext as an opaque user pointer, and unbinding cuts the
 * incoming side before it detaches the core.
 */
#include "runtime/audio/dsp_binding.h"

#include "runtime/audio/aram.h"
#include "runtime/audio/audio_log.h"
#include "runtime/audio/audio_natives.h"
#include "runtime/audio/audio_state.h"
#include "runtime/log/log.h"

namespace zarn::audio {
namespace {

DspCore& core(void* user) { return audio_of(static_cast<CpuContext*>(user)).dsp; }

const DspHostCallbacks kCallbacks{
    nullptr,
    [](void* user, uint32_t mail, bool interrupt, uint32_t delay) {
      return zarn_dsp_post_mail_to_cpu(static_cast<CpuContext*>(user), mail, interrupt, delay);
    },
    [](void* user) { zarn_dsp_reset_mail_queue(static_cast<CpuContext*>(user)); },
};

}  // namespace

bool bind_dsp_emulation(CpuContext* ctx) {
  AudioState& audio = audio_of(ctx);
  if (!audio.native.installed) return false;
  // Installed before init() so that the lines traced by init() and attach() can reach the runtime
  // log.
  zarn_audio_set_log_callback(log_to_runtime, nullptr);
  audio.dsp.init();
  DspHostCallbacks callbacks = kCallbacks;
  // Must be set before attach(), which copies the struct and at once sends the ROM greeting
  // through it.
  callbacks.user = ctx;
  uint32_t aram_size = 0;
  uint8_t* aram = zarn_audio_memory(ctx, &aram_size);
  audio.dsp.attach(&callbacks, ctx->state.ram_base, readable_ram(ctx), aram, aram_size);
  const DspDeviceOps ops{
      ctx,
      [](void* user, uint32_t address, uint32_t length, uint32_t entry) {
        return core(user).rom_start_task(address, length, uint16_t(entry));
      },
      [](void* user, uint32_t mail) { core(user).mail_from_cpu(mail); },
      [](void* user) { core(user).update(); },
      [](void* user) { return core(user).microcode_name(); },
  };
  zarn_dsp_set_device_ops(ctx, &ops);
  return true;
}

void log_to_runtime(void*, const char* category, const char* text) { zarn_log(LogKind::dsp, "[%s] %s", category, text); }

void unbind_dsp_emulation(CpuContext* ctx) {
  zarn_dsp_set_device_ops(ctx, nullptr);
  audio_of(ctx).dsp.detach();
  zarn_audio_set_log_callback(nullptr, nullptr);
}

}  // namespace zarn::audio
