#include "platform/gpu/vulkan_drivers.h"

#include <cstdlib>
#include <filesystem>

namespace corvane::gpu {
namespace {

// The variables through which a user names the Vulkan drivers; the newer name first.
constexpr const char* kUserVariables[] = {"VK_DRIVER_FILES", "VK_ICD_FILENAMES"};

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "no adapter" : out;
}

}  // namespace

VulkanDriverChoice choose_vulkan_drivers(const std::function<std::vector<std::string>()>& find_adapters,
                                         const std::string& installed_icd) {
  for (const char* name : kUserVariables) {
    const char* value = std::getenv(name);
    if (value && *value) return {VulkanDrivers::user_choice, std::string(name) + "=" + value, find_adapters()};
  }
  std::vector<std::string> adapters = find_adapters();
  if (!adapters.empty()) return {VulkanDrivers::machine, "", std::move(adapters)};
  std::error_code ec;
  if (installed_icd.empty() || !std::filesystem::is_regular_file(installed_icd, ec))
    return {VulkanDrivers::none, installed_icd, {}};
  // The Vulkan loader reads it when the next instance is created. setenv is unsafe beside a
  // concurrent getenv: the threads that run this early have read their settings already.
  setenv("VK_ICD_FILENAMES", installed_icd.c_str(), 1);
  return {VulkanDrivers::installed, installed_icd, find_adapters()};
}

std::string describe(const VulkanDriverChoice& c) {
  switch (c.drivers) {
    case VulkanDrivers::user_choice: return "Vulkan drivers: as " + c.detail + " names them: " + joined(c.adapters);
    case VulkanDrivers::machine: return "Vulkan drivers: the machine's own: " + joined(c.adapters);
    case VulkanDrivers::installed:
      return "Vulkan drivers: none of the machine's gives an adapter; using the software renderer that the set-up "
             "installed (" + c.detail + "): " + joined(c.adapters);
    case VulkanDrivers::none:
      return "Vulkan drivers: none of the machine's gives an adapter, and no software renderer is installed" +
             (c.detail.empty() ? std::string() : " (" + c.detail + " is missing)");
  }
  return {};
}

}  // namespace corvane::gpu
