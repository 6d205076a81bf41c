// The files a run writes its output to on request (--trace, --guest-log, --hw-count,
// ZARN_TIMING_LOG): created or emptied, as stdio streams. A FIFO is written once a reader has
// opened it, as a FIFO must be; while the program waits for one, a stop signal (SIGINT,
// SIGTERM) ends the wait with a line that names the file, in every build, instead of an open
// that the signal only restarts. Main thread.
#pragma once
#include <cstdio>
#include <string>

namespace zarn::platform {

// Null when the file cannot be opened (errno says why) or a stop signal ended the wait for a
// FIFO's reader (`*stopped` is set then, and the line is written: the caller says no more).
// `what` names the file's setting in the lines ("--hw-count").
FILE* open_output_file(const std::string& path, const char* what, bool* stopped);

}  // namespace zarn::platform
