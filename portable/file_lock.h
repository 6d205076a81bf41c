// An exclusive advisory lock on one small file, for a folder that only one process may use at a
// time. The lock is the kernel's (flock): it belongs to the open file, so it ends with the
// process however the process ends (a crash, SIGKILL), and a lock file that a dead process left
// behind is simply taken. The holder writes its process id into the file as text, for the
// message that another process shows. The file is never followed through a link and must be a
// regular file. A lock is used by one thread; taking one is safe from any thread.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace zarn::sys {

class FileLock {
 public:
  enum class State : uint8_t {
    held,         // this process holds the lock until the object goes
    busy,         // another open of the file holds it (another process, as a rule)
    unavailable,  // no lock could be had at all: see `step` and `code`
  };

  // Opens `path` (created when missing, mode 0644) and tries the lock without waiting. A file
  // this process may read but not write is locked all the same, only without the process id.
  static FileLock take(const std::filesystem::path& path);

  // Gives the lock up (the file stays) when the object goes.
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  State state() const { return state_; }
  // Busy: the holder's process id as its file says, 0 when the file says none (a holder that has
  // not written it yet, or could not).
  pid_t owner() const { return owner_; }
  // Unavailable: what failed ("open", "lock", "check"; "check": the name is no regular file)
  // and the system's error of that step.
  const char* step() const { return step_; }
  int code() const { return code_; }

 private:
  void release();

  int fd_ = -1;
  State state_ = State::unavailable;
  pid_t owner_ = 0;
  const char* step_ = "open";
  int code_ = 0;
};

}  // namespace zarn::sys
