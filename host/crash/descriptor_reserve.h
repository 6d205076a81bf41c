// Descriptors held back for a report. A process that has opened every descriptor its limit
// (RLIMIT_NOFILE) allows can open nothing more, so its crash report could create no file: the
// installation takes a few descriptors, the report gives them back before it opens its files
// and takes them again when it is done (a hang report lets the game go on). The report needs at
// most this many at once: its text file, its folder and the one or two files it reads or writes
// at a time (the process's listings in /proc, the dump, guest memory).
//
// Owned by the crash handler: installed on the game thread, released and taken again by the
// thread that writes the report. open and close only, so nothing here allocates.
#pragma once

namespace zarn::platform {

inline constexpr int kReservedDescriptors = 4;

struct DescriptorReserve {
  int fds[kReservedDescriptors] = {-1, -1, -1, -1};
};

// Opens what is missing of the reserve; returns how many descriptors it holds then (fewer when
// the process has none left).
int hold_descriptors(DescriptorReserve& reserve);

// Closes every held descriptor, so that the numbers are free for the report's own files.
void release_descriptors(DescriptorReserve& reserve);

}  // namespace zarn::platform
