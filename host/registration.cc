/*
 * Holds the fixed table of start-up steps, one lambda per row; none captures anything, so each
 * converts to the plain function pointer a step stores. Only the thread step returns its
 * registration's own result. The others drop theirs with the comma operator and yield true, so the
 * thread step alone can end the start-up. Only the DVD step uses the disc root.
 */
#include "host/registration.h"

#include "runtime/audio/aram.h"
#include "runtime/audio/audio_natives.h"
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
    {[](CpuContext* c, const char*) { return os::setup_native_interrupts(c), true; }},
    {[](CpuContext* c, const char*) { return os::register_thread_natives(c); }},
    {[](CpuContext* c, const char*) { return os::register_alarm_natives(c), true; }},
    {[](CpuContext* c, const char*) { return os::register_system_natives(c), true; }},
    {[](CpuContext* c, const char* root) { return dvd::register_dvd_natives(c, root), true; }},
    {[](CpuContext* c, const char*) { return pad::zarn_pad_register_natives(c), true; }},
    {[](CpuContext* c, const char*) { return zarn_audio_register_ar_natives(c), true; }},
    // The DSP emulation behind them is bound by the host's hardware connect.
    {[](CpuContext* c, const char*) { return zarn_audio_register_natives(c), true; }},
    {[](CpuContext* c, const char*) { return vi::register_vi_natives(c), true; }},
    {[](CpuContext* c, const char*) { return os::register_cache_natives(c), true; }},
    {[](CpuContext* c, const char*) { return card::register_card_natives(c), true; }},
    {[](CpuContext* c, const char*) { return gx::register_natives(c), true; }},
};

}  // namespace

// The span views a static array, so it stays valid for the whole process, and its length follows
// the table's rows.
std::span<const RegistrationStep> native_registration_steps() { return kSteps; }

}  // namespace zarn::host
