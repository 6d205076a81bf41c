// The features a backend attempt asks of the device, and the context's feature flags.
#include "platform/gpu/context.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gpu/choices.h"
#include "platform/gpu/context_internal.h"

namespace corvane::gpu {

using namespace detail;

namespace detail {

std::vector<uint32_t> choose_features() {
  Context& c = context();
  // The context outlives a failed attempt, so flags left by the previous adapter must be cleared
  // before this one's offer is read. implicit_sync is not among them: request_device sets it from
  // the finished device.
  c.core_features = c.dual_source_blending = c.bc_compression = c.astc_compression = c.component_swizzle = false;
  std::vector<uint32_t> features;
  WGPUSupportedFeatures offered{};
  wgpu().AdapterGetFeatures(c.adapter, &offered);
  bool offers_implicit_sync = false;
  for (size_t i = 0; i < offered.featureCount; ++i) {
    uint32_t f = offered.features[i];
    bool* flag = nullptr;
    switch (f) {
      case WGPUFeatureName_CoreFeaturesAndLimits: flag = &c.core_features; break;
      case WGPUFeatureName_TextureCompressionBC: flag = &c.bc_compression; break;
      case WGPUFeatureName_TextureCompressionASTC: flag = &c.astc_compression; break;
      case WGPUFeatureName_DualSourceBlending: flag = &c.dual_source_blending; break;
      case WGPUFeatureName_TextureComponentSwizzle: flag = &c.component_swizzle; break;
      case WGPUFeatureName_ImplicitDeviceSynchronization: offers_implicit_sync = true; break;
      default: break;
    }
    // Features without a flag are not requested here, even when offered. Implicit sync also leaves
    // the flag null, because the environment can still decline it below.
    if (flag) {
      *flag = true;
      features.push_back(f);
    }
  }
  // The wanted values were copied into features, so the list Dawn allocated can be freed here;
  // offered must not be read afterwards.
  wgpu().SupportedFeaturesFreeMembers(offered);
  const char* sync_env = std::getenv("CORVANE_IMPLICIT_DEVICE_SYNC");
  // Just the exact text 0 declines the feature; unset, empty or "false" all leave the decision to
  // what the adapter offers.
  if (sync_env && std::string_view(sync_env) == "0")
    log::info(kLog, "ImplicitDeviceSynchronization not requested (CORVANE_IMPLICIT_DEVICE_SYNC=0)");
  else if (offers_implicit_sync)
    features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
  else
    log::warn(kLog, "ImplicitDeviceSynchronization is not offered by the adapter: Dawn calls are not serialized");
  std::string names;
  for (uint32_t f : features) names += fmt::format("\n  {}", feature_name(f));
  log::info(kLog, "Enabling features: {}", names);
  return features;
}

}  // namespace detail

}  // namespace corvane::gpu
