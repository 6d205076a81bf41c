// Everything the runtime keeps for one guest machine besides the CpuContext: the recognition
// and registry state, the native OS, the video interface, the disc drive, the memory card, the
// controller ports, audio and the native GX functions.
// The runtime main owns one per run and attaches it to the context before any registration,
// so a second run (or a test) builds a new one and starts from a clean state. A subsystem that
// lands adds its state here and its pointer in runtime/cpu/subsystems.h. Main thread only.
#pragma once
#include "runtime/audio/audio_state.h"
#include "runtime/card/card_natives.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/dvd/drive.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/hle/hle_state.h"
#include "runtime/os/os.h"
#include "runtime/pad/pad_natives.h"
#include "runtime/vi/vi.h"

namespace zarn::host {

struct NativeState {
  hle::Hle hle;
  os::Os os;
  vi::ViState vi;
  dvd::DriveState dvd;
  card::CardState card;
  pad::PadState pad;
  audio::AudioState audio;
  gx::GxNatives gx;

  // Points the context's subsystem pointers at this state; it must outlive every use of them.
  void attach(CpuContext* ctx) { ctx->subsystems = Subsystems{&hle, &os, &vi, &dvd, &card, &pad, &audio, &gx}; }
};

}  // namespace zarn::host
