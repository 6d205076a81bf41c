/*
 * Turns the result of one lock attempt on the user folder into a start-up decision: go on with the
 * lock, stop with a fatal error, or warn and go on without it.
 */
#include "host/user_folder_lock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/boot/game_files.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::platform {

sys::FileLock hold_user_folder() {
  const std::string& folder = zarn_user_dir();
  if (folder.empty()) return {};
  // The name is appended with no separator, so the folder string must already end in a slash.
  const std::string path = folder + kUserFolderLockFile;
  sys::FileLock lock = sys::FileLock::take(path);
  switch (lock.state()) {
    case sys::FileLock::State::held: break;
    // This case needs no break, because the fatal error never returns and control cannot fall into
    // the warning below.
    case sys::FileLock::State::busy: {
      // Owner 4321 gives " (process 4321)"; owner 0 adds nothing to the message.
      const std::string process = lock.owner() ? " (process " + std::to_string(lock.owner()) + ")" : "";
      zarn_boot_fatal(
          "Another copy of %s is already running with this user folder%s:\n%s\n\nOnly one copy at a time can use a "
          "user folder, so that neither overwrites the saves and settings of the other. Close the other copy, then "
          "start again.",
          zarn_boot_display_name.c_str(), process.c_str(), printable_text(folder).c_str());
    }
    case sys::FileLock::State::unavailable: {
      std::string problem;
      // The failed step picks the wording, since the same error code reads differently for locking
      // than for opening.
      if (std::string(lock.step()) == "lock")
        problem = std::string("cannot be locked (") + std::strerror(lock.code()) + ")";
      else if (lock.code() == ELOOP)  // the open never follows a link
        problem = "not a regular file (a symbolic link)";
      else
        problem = sys::file_problem(path, lock.code(), sys::FileUse::write);
      zarn_log(LogKind::platform,
               "WARNING: user folder not locked: %s %s; a second tamblin started on this folder is not stopped",
               printable_text(path).c_str(), problem.c_str());
      break;
    }
  }
  return lock;
}

}  // namespace zarn::platform
