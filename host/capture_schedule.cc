/*
 * Turns the three capture lists in Host into file names for one image, moving each list's read
 * index past the entries it uses. The lists treat missed entries differently: times wait, image
 * numbers lapse, fields merge into one capture.
 */
#include "host/capture_schedule.h"

#include <cstdio>

#include "host/host.h"

namespace zarn::platform {
namespace {

// `name` ("capture_001s.png"), or with "_2", "_3"... before the extension once it was used.
std::string unique_name(Host& host, const std::string& name) {
  std::string candidate = name;
  const size_t dot = name.rfind('.');
  // A failed insert means the name is taken; a successful one also reserves it. `name` must
  // contain a dot.
  for (unsigned n = 2; !host.capture_names.insert(candidate).second; ++n)
    candidate = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
  return candidate;
}

std::string formatted(const char* format, auto value) {
  char name[64];
  std::snprintf(name, sizeof name, format, value);
  return name;
}

}  // namespace

std::vector<std::string> due_capture_names(Host& host, double seconds, uint64_t image, uint64_t field) {
  std::vector<std::string> due;
  // One time per image: with 1.0 and 1.2 both passed, 1.2 waits for the next image.
  if (host.next_capture_time < host.capture_times.size() && seconds >= host.capture_times[host.next_capture_time])
    due.push_back(unique_name(host, formatted("capture_%03.0fs.png", host.capture_times[host.next_capture_time++])));
  // Without this skip, a passed number would block the equality test below for good.
  while (host.next_capture_frame < host.capture_frames.size() && host.capture_frames[host.next_capture_frame] < image)
    ++host.next_capture_frame;
  if (host.next_capture_frame < host.capture_frames.size() && host.capture_frames[host.next_capture_frame] == image) {
    due.push_back(unique_name(host, formatted("capture_img%06llu.png", (unsigned long long)image)));
    ++host.next_capture_frame;
  }
  if (host.next_capture_field < host.capture_fields.size() && field >= host.capture_fields[host.next_capture_field]) {
    due.push_back(unique_name(
        host, formatted("capture_vi%06llu.png", (unsigned long long)host.capture_fields[host.next_capture_field])));
    // With fields 10, 11 and 12 listed and `field` 11, the capture is named for 10, 11 is consumed
    // too and 12 stays.
    while (host.next_capture_field < host.capture_fields.size() && host.capture_fields[host.next_capture_field] <= field)
      ++host.next_capture_field;
  }
  return due;
}

}  // namespace zarn::platform
