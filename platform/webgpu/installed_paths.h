// Where the set-up step installed the libraries that the platform layer loads at run time, as
// the build recorded them (CORVANE_DAWN_LIBRARY, CORVANE_VK_ICD): Dawn's WebGPU library and the
// ICD file of the software Vulkan driver (lavapipe). A program started without any environment
// finds them here. Empty texts when the build recorded none. Any thread.
#pragma once

namespace corvane::webgpu {

const char* installed_dawn_library();
const char* installed_vulkan_icd();

}  // namespace corvane::webgpu
