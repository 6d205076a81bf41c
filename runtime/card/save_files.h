// The file layer under the memory card: whole-file reads, safe writes (a crash at any moment
// leaves the old or the new file complete), deletes, moves that never replace, folder
// listings by suffix, folder trees and the removal of temporaries an interrupted write left.
// ZARN_SAVE_FAULT kills the process inside a chosen safe write (tests). Game thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarn::save {

inline constexpr uint64_t kCardFileLimit = 16'777'280;  // 16 MiB + 64
inline constexpr int kRenameAttempts = 10;
inline constexpr int kRenameRetryMs = 20;
inline constexpr int kFaultExitCode = 86;

enum class FaultMode { unparsed, none, mid_write, before_rename };
struct FaultSetting {
  FaultMode mode = FaultMode::none;
  uint64_t victim = 1;
};
// ZARN_SAVE_FAULT's value ("mid-write[:N]" or "before-rename[:N]"); other values: none.
FaultSetting parse_save_fault(const char* value);

struct SafeWriteStats {
  uint64_t attempts = 0, succeeded = 0, failed = 0;
};
const SafeWriteStats& safe_write_stats();
// Forgets the counters and the parsed fault setting (tests).
void reset_safe_writes_for_test();

// The whole regular file, at most `limit` bytes; false with the system's error in `code` (EFBIG
// for a longer file, EINVAL or EISDIR for what is no regular file) as sys::read_file gives it.
bool read_whole_file(const std::string& path, uint64_t limit, std::vector<uint8_t>* out, int* code = nullptr);
// Writes "<target>.tmp", flushes it and renames it over the target, where the target is the
// file `path` leads to through symbolic links (the link itself stays).
bool safe_write(const std::string& path, const uint8_t* bytes, size_t size);
// Both false with the system's error in `code`.
bool delete_file(const std::string& path, int* code = nullptr);
bool move_file(const std::string& from, const std::string& to, int* code = nullptr);
// Plain files whose names end in `suffix` (ASCII case ignored), sorted by name; -1 on error
// (the folder cannot be opened or read, the system's error in `code`), 0 for a missing folder.
int list_folder_files(const std::string& folder, const std::string& suffix,
                      const std::function<void(const std::string& name, uint64_t size)>& callback, int* code = nullptr);
int delete_orphan_temporaries(const std::string& folder, const std::string& suffix);

// Test seam: the rename step of a safe write (default: replace through the portable layer).
using RenameFn = bool (*)(const std::string& from, const std::string& to, int* error);
void set_rename_for_test(RenameFn fn);

}  // namespace zarn::save
