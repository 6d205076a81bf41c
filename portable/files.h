// File operations that keep the user's files whole: a replaced file is either the old one or
// the complete new one, never a mix. Safe from any thread (each call works on its own paths).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::sys {

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over `target` and
// flushes the folder. The temporary file is always created afresh: a stale one is removed
// first and the new one is opened exclusively without following a link, so a link planted
// under that name never redirects the write. On failure the old file is unchanged, the
// temporary file is removed, and `error` (when given) says what failed.
bool replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  std::string* error = nullptr);

// The same, telling which step failed and the system's error code.
struct ReplaceOutcome {
  enum Step : uint8_t { done, writing, moving } failed = done;
  int code = 0;       // errno of the failed step
  std::string error;  // what failed, with the system's message
  explicit operator bool() const { return failed == done; }
};
ReplaceOutcome replace_file_steps(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// The temporary file that `replace_file` writes for `target` ("<target>.tmp").
std::filesystem::path replace_temp_path(const std::filesystem::path& target);

// Renames `from` over `to` (replacing it) and flushes the folder of `to`.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr);

// A file that grows while the program runs (a recording) and is written under "<target>.tmp",
// then moved over `target` once it is finished, so that the target never holds a partial file.
// The temporary file is created afresh as replace_file creates it. Each call reports what the
// system accepted; a short write leaves the file as far as it got. One thread at a time.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { discard(); }  // an unfinished file is removed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file (an open one is discarded first); false with `error` set.
  bool open(const std::filesystem::path& target, std::string* error = nullptr);
  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp() const { return temp_; }

  // Appends at the end; returns the bytes the system took (fewer only on failure, then with
  // `error` set).
  size_t append(std::span<const uint8_t> bytes, std::string* error = nullptr);
  // Writes at `offset` without moving the end (a header rewritten in place).
  bool write_at(uint64_t offset, std::span<const uint8_t> bytes, std::string* error = nullptr);
  // Cuts the file to `size` bytes; appends continue from there.
  bool truncate(uint64_t size, std::string* error = nullptr);
  // Flushes the file to the disk, closes it and moves it over the target. When the move fails
  // the finished file stays under the temporary name (and `error` says so).
  bool commit(std::string* error = nullptr);
  // Closes and removes the temporary file.
  void discard();

 private:
  int fd_ = -1;
  std::filesystem::path target_, temp_;
};

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The running program's own file.
std::filesystem::path executable_path();

}  // namespace zarn::sys
