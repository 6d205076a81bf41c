/*
 * Wraps the pthread and scheduler calls for a thread's name, its processor set and its current
 * processor; a failed query of the name or the set comes back empty.
 */
#include "portable/thread_name.h"

#include <pthread.h>
#include <sched.h>

namespace zarn::sys {

void set_current_thread_name(std::string_view name) {
  // A longer name would be refused outright, not shortened, and a string_view may lack the
  // terminating zero that the copy adds.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buffer[32] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::vector<int> allowed_processors() {
  std::vector<int> result;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return result;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) result.push_back(i);
  return result;
}

bool pin_current_thread(const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  for (int p : processors) {
    // Ids outside the set are skipped, so {-1, 2} pins to processor 2 alone.
    if (p < 0 || p >= CPU_SETSIZE) continue;
    CPU_SET(p, &set);
    ++count;
  }
  if (count == 0) return false;
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

int current_processor() { return sched_getcpu(); }

}  // namespace zarn::sys
