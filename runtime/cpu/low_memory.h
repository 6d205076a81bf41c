// The words of low guest memory that the boot block fills and the natives read or keep, at
// their console addresses (cached mirror). Named once for the loader and every subsystem.
#pragma once
#include <cstdint>

namespace zarn::lowmem {

// Written by the boot loader.
inline constexpr uint32_t kBootMagic = 0x80000020;
inline constexpr uint32_t kBootVersion = 0x80000024;
inline constexpr uint32_t kMemorySize = 0x80000028;  // bytes of main RAM
inline constexpr uint32_t kConsoleType = 0x8000002C;
inline constexpr uint32_t kArenaLow = 0x80000030;   // 0: the OS takes the end of the DOL
inline constexpr uint32_t kArenaHigh = 0x80000034;
inline constexpr uint32_t kFstAddress = 0x80000038;
inline constexpr uint32_t kFstMaxSize = 0x8000003C;
inline constexpr uint32_t kDebuggerTop = 0x800000EC;
inline constexpr uint32_t kSimulatedMemorySize = 0x800000F0;
inline constexpr uint32_t kBi2Address = 0x800000F4;
inline constexpr uint32_t kTvFormat = 0x800000CC;  // 0 NTSC, 1 PAL
inline constexpr uint32_t kAramSize = 0x800000D0;  // bytes of ARAM
inline constexpr uint32_t kBusClock = 0x800000F8;  // Hz; the time base runs at a quarter of it
inline constexpr uint32_t kCoreClock = 0x800000FC;  // Hz
inline constexpr uint32_t kSystemTimeOffset = 0x800030D8;  // signed, 64 bits

// Kept by the OS.
inline constexpr uint32_t kCurrentContextPhys = 0x800000C0;
inline constexpr uint32_t kOsMask = 0x800000C4;
inline constexpr uint32_t kUserMask = 0x800000C8;
inline constexpr uint32_t kCurrentContext = 0x800000D4;
inline constexpr uint32_t kFpuOwner = 0x800000D8;
inline constexpr uint32_t kActiveHead = 0x800000DC;
inline constexpr uint32_t kActiveTail = 0x800000E0;
inline constexpr uint32_t kCurrentThread = 0x800000E4;
inline constexpr uint32_t kHandlerTable = 0x80003040;

}  // namespace zarn::lowmem
