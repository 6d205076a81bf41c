// Names and processor affinity of threads, as debuggers and profilers show them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zarn::sys {

// Names the calling thread. The system keeps at most 15 bytes; longer names are cut.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Processors the process may run on, and pinning the calling thread to a set of them.
// Pinning returns false (and changes nothing) when the set is empty or refused.
std::vector<int> allowed_processors();
bool pin_current_thread(const std::vector<int>& processors);
int current_processor();

}  // namespace zarn::sys
