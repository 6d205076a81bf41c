// Which captures are due at an image: ZARN_CAPTURE (emulated seconds), ZARN_CAPTURE_FRAMES
// (image numbers) and ZARN_CAPTURE_FIELDS (VI field numbers), at most one of each kind per
// image, with their file names. Names are unique for the run: two times that round to the same
// second ("capture_001s.png") give the second one a suffix instead of overwriting the first.
// The lists' read indices only move forward. Main thread (the per-image step).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::platform {

struct Host;

// The file names due at image number `image` (this image's), emulated time `seconds` and VI
// field count `field`, in the order time, image, field.
std::vector<std::string> due_capture_names(Host& host, double seconds, uint64_t image, uint64_t field);

}  // namespace zarn::platform
