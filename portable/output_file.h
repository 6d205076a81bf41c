// The one opener of the files a run writes its output to on request (--trace, --guest-log,
// --hw-count, ZARN_TRACE_FILE, ZARN_TIMELINE, ZARN_TIMING_LOG): created or emptied, as stdio
// streams, under the rule of files.h (a link is followed to a regular file or nothing; a folder,
// a block device, a socket or a link loop is refused, never emptied). A stream may also go to a
// character device (/dev/null, a terminal), as streams do. A FIFO is written once a reader has
// opened it, as a FIFO must be; while the program waits for one, a stop signal (SIGINT,
// SIGTERM, SIGHUP) ends the wait with a line that names the file, in every build, instead of an
// open that the signal only restarts. Main thread.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace zarn::sys {

// Null when the file cannot be opened, with `problem` (as file_problem words it for a write), or
// when a stop signal ended the wait for a FIFO's reader (`*stopped` is set then, and the line is
// written: the caller says no more). `what` names the file's setting in the lines
// ("--hw-count"); the lines show the path escaped.
std::FILE* open_output_file(const std::filesystem::path& path, const char* what, bool* stopped, std::string* problem);

}  // namespace zarn::sys
