// REL modules at fixed addresses: the game links its REL modules into buffers of its own
// choosing, but their translated code was made for one fixed slot each (64 KiB from
// 0x81800000). The natives on the game's OSLink and OSUnlink check that a module is the file
// that was translated, move it to its slot (tables behind its BSS) and let the game's own
// OSLink relocate it there. A self-test runs the whole path on one file and compares it with
// an independent reference relocation. Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/boot/game_build.h"
#include "runtime/cpu/cpu_context.h"

namespace zarn::os {

inline constexpr uint32_t kRelHeaderSize = 0x4C;
inline constexpr uint32_t kOsModuleList = 0x800030C8;

// The build's REL info table (from the GameBuildRecord); clears the link state.
void set_rel_table(CpuContext* ctx, const RelInfo* entries, uint32_t count);

bool oslink_native(CpuContext* ctx, uint32_t address);
bool osunlink_native(CpuContext* ctx, uint32_t address);

// Moves the module in `buffer` to its fixed slot and its tables behind the fixed BSS. False
// (with a message) when the tables would not fit below the slot end.
bool link_rel_at_fixed_address(CpuContext* ctx, const RelInfo& entry, uint32_t buffer);
void register_rel_sections(CpuContext* ctx, const RelInfo& entry);
uint32_t crc32(const uint8_t* bytes, size_t length);
bool module_listed(CpuContext* ctx, uint32_t address);
// Relocates a host copy of the file as if it were linked at its fixed address.
bool relocate_rel_reference(uint8_t* file, size_t size, const RelInfo& entry, std::string* reason);
// The self-test of --rel-test: 0 when every check passed, else 1.
int run_rel_test(CpuContext* ctx, const char* path);

// Link state of table entry `index`: linked, and the game's buffer.
bool rel_linked(const CpuContext* ctx, uint32_t index, uint32_t* buffer);

}  // namespace zarn::os
