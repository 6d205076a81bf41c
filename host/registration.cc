#include "host/registration.h"

#include "runtime/audio/aram.h"
#include "runtime/audio/audio_natives.h"
#include "runtime/audio/dsp_binding.h"
#include "runtime/card/card_natives.h"
#include "runtime/dvd/drive.h"
#include "runtime/gx/registration.h"
#include "runtime/os/registration.h"
#include "runtime/pad/pad_natives.h"
#include "runtime/vi/vi.h"

namespace zarn::host {

namespace {

// The order, one line per subsystem.
constexpr RegistrationStep kSteps[] = {
    {nullptr, [](CpuContext* c, const char*) { return os::setup_native_interrupts(c), true; }},
    {nullptr, [](CpuContext* c, const char*) { return os::register_thread_natives(c); }},
    {nullptr, [](CpuContext* c, const char*) { return os::register_alarm_natives(c), true; }},
    {nullptr, [](CpuContext* c, const char*) { return os::register_system_natives(c), true; }},
    {"dvd", [](CpuContext* c, const char* root) { return dvd::register_dvd_natives(c, root), true; }},
    {"pad", [](CpuContext* c, const char*) { return pad::zarn_pad_register_natives(c), true; }},
    {"aram", [](CpuContext* c, const char*) { return zarn_audio_register_ar_natives(c), true; }},
    // Until the host's hardware connect binds it, the DSP emulation joins right here.
    {"audio",
     [](CpuContext* c, const char*) {
       zarn_audio_register_natives(c);
       audio::bind_dsp_emulation(c);
       return true;
     }},
    {"vi", [](CpuContext* c, const char*) { return vi::register_vi_natives(c), true; }},
    {"cache", [](CpuContext* c, const char*) { return os::register_cache_natives(c), true; }},
    {"card", [](CpuContext* c, const char*) { return card::register_card_natives(c), true; }},
    {"gx", [](CpuContext* c, const char*) { return gx::register_natives(c), true; }},
};

}  // namespace

std::span<const RegistrationStep> native_registration_steps() { return kSteps; }

}  // namespace zarn::host
