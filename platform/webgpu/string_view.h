// The text of a WebGPU string view: WGPU_STRLEN marks a NUL-terminated one, a null pointer an
// empty one. The view points into the caller's memory; copy it where it must outlive that.
#pragma once
#include <string_view>

#include "platform/webgpu/webgpu.h"

namespace corvane::webgpu {

inline std::string_view text_of(WGPUStringView s) {
  if (!s.data) return {};
  return s.length == WGPU_STRLEN ? std::string_view(s.data) : std::string_view(s.data, s.length);
}

}  // namespace corvane::webgpu
