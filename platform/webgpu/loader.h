// Loads Dawn's WebGPU library with dlopen and resolves every function of functions.h into one
// table. The table is filled once (main thread, before any other thread uses it) and then only
// read; `api()` may be called from any thread after a successful `load`.
#pragma once
#include <string>

#include "platform/webgpu/functions.h"

namespace corvane::webgpu {

struct Api {
#define CORVANE_WGPU_MEMBER(ret, name, params) ret(*name) params = nullptr;
  CORVANE_WGPU_FUNCTIONS(CORVANE_WGPU_MEMBER)
#undef CORVANE_WGPU_MEMBER
};

// Fills `out` from the library at `path`. On failure returns false and sets `error` to one line
// naming what is missing ("WebGPU library not loaded: ..." or "... lacks function wgpuX"); the
// library is closed again and `out` is left empty.
bool load_from(const std::string& path, Api& out, std::string* error);

// The library that `load` opens when given no path: ZARN_DAWN_LIBRARY when it is set and not
// empty, else the one the set-up installed (installed_paths.h). `source` names which:
// "ZARN_DAWN_LIBRARY" or "installed by the set-up".
std::string default_library(const char** source = nullptr);

// The library at `path`, or the default one when `path` is empty. Loads at most once per
// process; later calls return the first result (and its error line).
bool load(const std::string& path = {}, std::string* error = nullptr);

// The process-wide table; every pointer is null until `load` succeeded.
const Api& api();

}  // namespace corvane::webgpu
