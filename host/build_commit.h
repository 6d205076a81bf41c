// The commit the program was built from: 12 hexadecimal digits fixed when the build is
// configured ("unknown" outside a git checkout).
#pragma once

namespace zarn::platform {

extern const char kBuildCommit[];

}  // namespace zarn::platform
