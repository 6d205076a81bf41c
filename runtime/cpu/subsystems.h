// Where the native subsystems keep their state for one guest machine. A native receives only
// the CpuContext, so the context carries one pointer per subsystem; the objects themselves
// belong to whoever built the machine (the runtime main's NativeState, or a test fixture) and
// outlive every call made with the context. A subsystem that was not built stays null.
// A new subsystem adds its forward declaration and one pointer here. Main thread only.
#pragma once

namespace zarn {
namespace hle { struct Hle; }
namespace os { struct Os; }
namespace vi { struct ViState; }
namespace dvd { struct DriveState; }
namespace card { struct CardState; }
namespace pad { struct PadState; }
namespace audio { struct AudioState; }
namespace gx { struct GxNatives; }

struct Subsystems {
  hle::Hle* hle;        // recognition table and replacement registry
  os::Os* os;           // native timers and interrupts, scheduler, alarms, system state
  vi::ViState* vi;      // video field timing
  dvd::DriveState* dvd;  // the disc drive on the disc image
  card::CardState* card;  // the memory card in slot A
  pad::PadState* pad;     // the controller ports and their host hooks
  audio::AudioState* audio;  // AI, DSP and AR natives, ARAM and the DSP emulation
  gx::GxNatives* gx;      // the GX stream and the natives' GX state
};
}  // namespace zarn
