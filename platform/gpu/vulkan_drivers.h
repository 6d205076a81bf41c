// Which Vulkan drivers Dawn's Vulkan backend sees. The machine's own come first: the Vulkan
// loader's usual search of the system's driver folders. Only when none of them gives an adapter
// does the process point the loader at the software driver that the set-up installed (lavapipe,
// through the ICD file the build recorded), by setting VK_ICD_FILENAMES in its own environment
// before the instance that start-up uses is created. A VK_ICD_FILENAMES or VK_DRIVER_FILES of
// the user's is never changed. Main thread, at start-up, before Dawn creates that instance.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace corvane::gpu {

enum class VulkanDrivers {
  user_choice,  // VK_ICD_FILENAMES or VK_DRIVER_FILES set by the user: left as they are
  machine,      // the machine's own drivers give an adapter
  installed,    // none of the machine's did: the installed software driver is used
  none,         // none of the machine's did, and no installed driver file exists
};

struct VulkanDriverChoice {
  VulkanDrivers drivers;
  std::string detail;                 // the variable and its value, or the installed ICD file
  std::vector<std::string> adapters;  // the adapters found with the drivers chosen
};

// `find_adapters` names the Vulkan adapters that a new instance finds with the environment as
// it is; it runs once, or twice when the installed driver is switched to. `installed_icd` is
// the ICD file the build recorded (may be empty).
VulkanDriverChoice choose_vulkan_drivers(const std::function<std::vector<std::string>()>& find_adapters,
                                         const std::string& installed_icd);

// The line start-up logs about the choice.
std::string describe(const VulkanDriverChoice& choice);

}  // namespace corvane::gpu
