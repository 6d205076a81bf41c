// The pure decisions of the GPU start-up: backend numbers to WebGPU backend types, surface format
// and present mode, the limits to request, and the names used in log lines. No WebGPU calls, so
// they are tested as tables.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/webgpu/webgpu.h"

namespace corvane::gpu {

uint32_t backend_type_for(uint32_t backend_number);  // 1..7 mapped, anything else Null
bool is_hardware_backend(uint32_t backend_number);   // 1..7

std::string_view backend_type_name(uint32_t type);
std::string_view adapter_type_name(uint32_t type);
std::string_view wait_status_name(uint32_t status);
std::string_view request_status_name(uint32_t status);
std::string_view texture_format_name(uint32_t format);
std::string_view present_mode_name(uint32_t mode);
std::string_view feature_name(uint32_t feature);  // empty for features outside the standard table

struct SurfaceFormatChoice {
  uint32_t configure_format;  // offered by the surface; what it is configured with
  uint32_t view_format;       // what targets and views use: the non-sRGB variant when there is one
};
// The first of RGBA8Unorm, RGBA8UnormSrgb, BGRA8Unorm, BGRA8UnormSrgb in the offered list decides
// (else the first offered format; Undefined for an empty list). The surface is configured only
// with an offered format: when only the sRGB variant is offered it is configured with that and
// the non-sRGB variant becomes its view format.
SurfaceFormatChoice choose_surface_format(std::span<const uint32_t> offered);

uint32_t choose_present_mode(std::span<const uint32_t> offered, bool vsync, uint32_t backend_type);

// Limits to request from the adapter's: everything undefined but the texture sizes, two storage
// buffers per stage, the offset alignments (at least 64 and 16) and `immediate_size` bytes of
// immediate data. `compat` is chained on the result.
WGPULimits required_limits(const WGPULimits& adapter, uint32_t immediate_size, WGPUCompatibilityModeLimits* compat);

}  // namespace corvane::gpu
