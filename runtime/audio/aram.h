// Audio memory (ARAM) and the native AR library: the 16 MiB that the DSP's accelerator reads,
// an allocator over it kept in the game's own block array, and DMA between RAM and ARAM that
// copies at once and signals completion (interrupt 6) after a delay proportional to the
// length. Game thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "runtime/cpu/cpu_context.h"
#include "runtime/os/natives.h"

namespace zarn::audio {

inline constexpr uint32_t kAramSize = 0x1000000;
inline constexpr uint32_t kAramStackStart = 0x4000;  // the first 16 KiB belong to the system
inline constexpr uint32_t kAramBusy = 0x200;

struct AramState {
  std::unique_ptr<uint8_t[]> memory;  // kAramSize zero-filled bytes, or null when it could not be had
  uint32_t memory_size = 0;
  bool initialised = false;
  uint32_t callback = 0;
  uint32_t block_array = 0, free_blocks = 0;
  uint32_t stack_pointer = 0;
  uint32_t size = 0;
  uint64_t completion = 0;
  uint64_t transfers = 0, to_aram = 0, to_ram = 0, bytes = 0, callbacks = 0;
  uint32_t replaced = 0;
  std::string missing;
};

// ARInit, ARStartDMA, ARAlloc, ARFree, ARGetDMAStatus, ARGetSize, ARRegisterDMACallback.
std::span<const os::NativeEntry> aram_natives();

}  // namespace zarn::audio

// Allocates the audio memory (once), then replaces ARInit, ARStartDMA, ARAlloc, ARFree,
// ARGetDMAStatus, ARGetSize and ARRegisterDMACallback and hands the memory to the OS's
// __OSInitAudioSystem native. Logs "native ARAM: ...".
void zarn_audio_register_ar_natives(CpuContext* ctx);
// The audio memory and its size (0 when there is none).
uint8_t* zarn_audio_memory(CpuContext* ctx, uint32_t* size);
