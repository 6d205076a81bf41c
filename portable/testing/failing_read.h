// Test support: a regular file whose every read fails, for the readers' error paths. The
// kernel's link speed of the loopback device is one: it reports 4096 bytes, opens, and each
// read says "Invalid argument" (EINVAL). Tests skip where it is missing.
#pragma once

namespace zarn::testing {

inline constexpr const char* kFailingReadFile = "/sys/class/net/lo/speed";

}  // namespace zarn::testing
