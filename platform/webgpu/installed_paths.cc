#include "platform/webgpu/installed_paths.h"

// The build defines both for this file alone, so that a new location rebuilds only it.
#ifndef CORVANE_INSTALLED_DAWN_LIBRARY
#define CORVANE_INSTALLED_DAWN_LIBRARY ""
#endif
#ifndef CORVANE_INSTALLED_VULKAN_ICD
#define CORVANE_INSTALLED_VULKAN_ICD ""
#endif

namespace corvane::webgpu {

const char* installed_dawn_library() { return CORVANE_INSTALLED_DAWN_LIBRARY; }
const char* installed_vulkan_icd() { return CORVANE_INSTALLED_VULKAN_ICD; }

}  // namespace corvane::webgpu
