// One tamblin per user folder. Two runs on one folder would each load the same saves and write
// them back, and the second to mount the card would take the first's save in progress for the
// leftover of an interrupted write and delete it: the later write replaces the other's, or
// fails. The first run holds an advisory lock on tamblin.lock in the folder for its whole life
// (the kernel drops it when the process ends, however it ends); a second run ends at start-up in
// the fatal-error routine, before anything in the folder is read or written. Main thread.
#pragma once
#include "portable/file_lock.h"

namespace zarn::platform {

inline constexpr const char* kUserFolderLockFile = "tamblin.lock";

// Resolves the user folder (zarn_user_dir) and takes its lock; the caller keeps the result for
// the whole run. Another run holding it: the fatal error that names the folder and that run's
// process id (never returns, exit code 1). No lock to be had at all (a read-only folder, a file
// system without locks): one warning, and the run goes on, as a run alone loses nothing by it.
// No user folder: an empty lock (nothing is kept then).
sys::FileLock hold_user_folder();

}  // namespace zarn::platform
