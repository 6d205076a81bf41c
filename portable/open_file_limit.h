// The process's open-file limit (RLIMIT_NOFILE) as the cause of a failure. A start-up step
// that finds no descriptor left (EMFILE) fails at whatever file it meant to open; the file is
// then not what the player must mend, the limit is. Any thread.
#pragma once
#include <cstdint>
#include <string>

namespace zarn::sys {

// The soft limit: the number of descriptors the process may hold at once; 0 when unknown.
uint64_t open_file_limit();
// Whether the process has used up that limit now: one more descriptor cannot be opened. A
// failure said while this holds had that for its cause.
bool out_of_descriptors();
// Whether fewer than `count` more descriptors can be opened now. For a step that opens many
// files and closes them again when it fails (a graphics driver's start): the limit was its
// cause when what is free now is less than the step needs.
bool fewer_descriptors_free_than(int count);
// "the process's open-file limit, N, is too low (Too many open files)", for a message.
std::string open_file_limit_problem();

}  // namespace zarn::sys
