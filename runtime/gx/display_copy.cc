/*
 * Applies the display copy's vertical filter and gamma to the rendered image, and tells the
 * renderer which EFB size the game uses. The copy's register words become a DisplayCopyFilter and
 * then FilterParams for the shader. DisplayCopyFilterPass::queue takes a snapshot, stores a job
 * under an id and pushes an encoder task holding only that id; run later finds the job on the
 * render worker and draws the filtered snapshot back over the colour target. The mutex guards the
 * job list between the two sides, and disabled_ carries a failure back to queue. GameEfbSize works
 * separately and calls the renderer only when a size changes.
 */
#include "runtime/gx/display_copy.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/gfx/pushes.h"
#include "platform/gfx/recording.h"
#include "platform/gfx/shared.h"
#include "platform/gpu/context.h"
#include "platform/texture/conversion_pass.h"
#include "platform/window/efb.h"
#include "runtime/log/log.h"

namespace zarn::gx {
namespace {

namespace gfx = corvane::gfx;
using gfx::Ref;

const corvane::webgpu::Api& w() { return corvane::webgpu::api(); }

constexpr uint32_t kWeightTotal = 64;
// Indexed by a two-bit selector, so all four entries must exist; selectors 0 and 3 both leave the
// colours uncurved.
constexpr float kGammas[4] = {1.0f, 1.7f, 2.2f, 1.0f};
constexpr const char* kLabel = "zarn XFB filter";

// Three source lines a step apart around the target line, weighted out of 64, limited to 255,
// then the gamma curve; the alpha of the centre line stays.
const char* const kFilterShader = R"(
struct Params { coef : vec4f, misc : vec4f };
@group(0) @binding(0) var src : texture_2d<f32>;
@group(0) @binding(1) var<uniform> p : Params;
@vertex fn vs_main(@builtin(vertex_index) i : u32) -> VertexOut { return covering_triangle(i); }
@fragment fn fs_main(in : VertexOut) -> @location(0) vec4f {
  let x = i32(in.position.x);
  let y = i32(in.position.y);
  let height = i32(textureDimensions(src, 0).y);
  let step = max(1, i32(round(p.misc.y)));
  let last = max(0, min(i32(p.misc.z), height - 1));
  let a = round(textureLoad(src, vec2i(x, clamp(y - step, 0, height - 1)), 0) * 255.0);
  let b = round(textureLoad(src, vec2i(x, y), 0) * 255.0);
  let c = round(textureLoad(src, vec2i(x, clamp(y + step, 0, last)), 0) * 255.0);
  var rgb = min(floor((a.rgb * p.coef.x + b.rgb * p.coef.y + c.rgb * p.coef.z) / 64.0), vec3f(255.0));
  if (p.misc.x != 1.0) {
    rgb = round(pow(rgb / 255.0, vec3f(p.misc.x)) * 255.0);
  }
  return vec4f(rgb / 255.0, b.a / 255.0);
}
)";

// The console's render-mode record as the renderer reads it (host byte order).
struct RenderModeRecord {
  uint32_t tv_mode;
  uint16_t fb_width, efb_height, xfb_height;
  uint16_t vi_x_origin, vi_y_origin, vi_width, vi_height;
  uint32_t xfb_mode;
  uint8_t field_rendering, anti_aliasing;
  uint8_t sample_points[12][2];
  uint8_t vertical_filter[7];
};
// The renderer reads this record as raw bytes, so the layout is fixed: two padding bytes after
// vi_height bring xfb_mode to 20, and three after the filter bring the size to 60.
static_assert(offsetof(RenderModeRecord, fb_width) == 4 && offsetof(RenderModeRecord, efb_height) == 6);
static_assert(offsetof(RenderModeRecord, xfb_mode) == 20 && offsetof(RenderModeRecord, vertical_filter) == 50);
static_assert(sizeof(RenderModeRecord) == 60);

RenderModeRecord render_mode(uint32_t width, uint32_t height) {
  RenderModeRecord r{};
  r.tv_mode = 0;
  r.fb_width = static_cast<uint16_t>(width);
  r.efb_height = r.xfb_height = static_cast<uint16_t>(height);
  r.vi_x_origin = 40;
  r.vi_y_origin = 0;
  r.vi_width = 640;
  r.vi_height = 480;
  r.xfb_mode = 1;
  std::memset(r.sample_points, 6, sizeof r.sample_points);
  // The weights add up to 64, the divisor the shader uses, so brightness is kept.
  const uint8_t filter[7] = {8, 8, 10, 12, 10, 8, 8};
  std::memcpy(r.vertical_filter, filter, sizeof filter);
  return r;
}

}  // namespace

// ---- The filter's parameters ---------------------------------------------------------------------

DisplayCopyFilter display_copy_filter(const DisplayCopy& copy) {
  DisplayCopyFilter f;
  // Seven 6-bit weights are spread over two words, four in the first and three in the second. For
  // example 0x595000 and 0x000015 unpack to 0, 0, 21, 22, 21, 0, 0.
  for (int i = 0; i < 4; ++i) f.coefficients[i] = static_cast<uint8_t>((copy.filter0 >> (6 * i)) & 0x3F);
  for (int i = 0; i < 3; ++i) f.coefficients[4 + i] = static_cast<uint8_t>((copy.filter1 >> (6 * i)) & 0x3F);
  f.gamma = copy.gamma & 3;
  f.destination_height = copy.height;
  f.clamp_bottom = (copy.clamp >> 1) & 1;
  return f;
}

// For an unblended copy the whole sum moves to the centre weight. Neighbouring lines then no
// longer mix, while a sum other than 64 still brightens or darkens the picture.
DisplayCopyFilter fold_copy_filter(const DisplayCopyFilter& filter, bool unblended) {
  if (!unblended) return filter;
  DisplayCopyFilter f = filter;
  uint32_t total = 0;
  for (uint8_t c : filter.coefficients) total += c;
  std::memset(f.coefficients, 0, sizeof f.coefficients);
  f.coefficients[3] = static_cast<uint8_t>(total);
  return f;
}

FilterParams filter_params(const DisplayCopyFilter& f, uint32_t region_height, uint32_t snapshot_height) {
  const uint8_t* c = f.coefficients;
  FilterParams p{};
  // The seven taps fall on three lines: two above, three on the line itself, two below. Weights 8,
  // 8, 10, 12, 10, 8, 8 become 16, 32, 16.
  p.coef[0] = float(c[0] + c[1]);
  p.coef[1] = float(c[2] + c[3] + c[4]);
  p.coef[2] = float(c[5] + c[6]);
  p.misc[0] = 1.0f / kGammas[f.gamma & 3];
  // Source lines per output line: 480 over 240 gives a step of 2. A height of 0 means no scaling
  // here and avoids the division.
  p.misc[1] = f.destination_height ? float(region_height) / float(f.destination_height) : 1.0f;
  // The subtraction is done in 64-bit signed arithmetic, so a height of 0 gives -1 and not a huge
  // unsigned value; the shader then raises it to 0.
  p.misc[2] = float(int64_t{f.clamp_bottom ? region_height : snapshot_height} - 1);
  return p;
}

bool is_identity(const DisplayCopyFilter& f) {
  // The heights passed here do not matter: they affect only the step and the last line, which have
  // no effect once both outer weights are 0. The float comparisons are exact because the weights
  // are small integers and the gamma is 1 / 1.
  const FilterParams p = filter_params(f, 1, 1);
  return p.coef[0] == 0 && p.coef[2] == 0 && p.coef[1] == float(kWeightTotal) && p.misc[0] == 1.0f;
}

// ---- The pass ------------------------------------------------------------------------------------

DisplayCopyFilterPass::~DisplayCopyFilterPass() = default;

// Returns true only when a filter draw has been queued. On false nothing is left in the job list,
// so the caller can go on with the unfiltered image.
bool DisplayCopyFilterPass::queue(const DisplayCopyFilter& filter) {
  if (is_identity(filter) || gfx::scene_sample_count() > 1 || disabled()) return false;
  if (task_type_ == 0) {
    task_type_ = gfx::register_encoder_task_type({kLabel, &DisplayCopyFilterPass::task, this, nullptr});
    if (task_type_ == 0) {
      disabled_.store(true, std::memory_order_release);
      zarn_log(LogKind::platform, "display copy filter: encoder task registration failed, disabled");
      return false;
    }
  }
  gfx::PassSnapshot snapshot;
  // The draw reads from a snapshot because WebGPU does not allow a texture to be sampled while the
  // same pass renders to it.
  if (!gfx::resolve_pass({true, false, false}, &snapshot) || !snapshot.color_view) return false;
  const auto [width, height] = gfx::scale_to_efb(snapshot.width, snapshot.height);
  const FilterParams params = filter_params(filter, height, snapshot.height);
  const gfx::Range range = gfx::push_uniform(&params, sizeof params);
  if (gfx::range_length(range) != sizeof params) return false;
  if (width != logged_width_ || height != logged_height_) {
    logged_width_ = width;
    logged_height_ = height;
    if (zarn_trace_on(LogKind::vi))
      zarn_log(LogKind::vi, "display copy filter: region %ux%u of a %ux%u EFB, step %.3f, last line %.0f", width, height,
               snapshot.width, snapshot.height, params.misc[1], params.misc[2]);
  }
  uint64_t id;
  {
    std::lock_guard lock(jobs_mutex_);
    id = next_id_++;
    // The job is stored before the task is pushed, so the worker can find it however soon it runs.
    // The views stay in the list because the task payload is copied as plain bytes and could not
    // hold references.
    jobs_.push_back({id, snapshot.color_view, Ref<WGPUTextureView>::share(corvane::gpu::context().color.view), range,
                     width, height});
  }
  if (!gfx::push_encoder_task(task_type_, &id, sizeof id)) {
    std::lock_guard lock(jobs_mutex_);
    // The last entry is still this job, provided one thread does the queueing: run only erases ids
    // that were handed over, and this one was not.
    jobs_.pop_back();
    return false;
  }
  return true;
}

void DisplayCopyFilterPass::task(const gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder,
                                 const void* payload, uint32_t size, void* user) {
  if (size != sizeof(uint64_t)) return;
  uint64_t id;
  // Copied out bytewise, since the payload pointer need not be aligned for a 64-bit read.
  std::memcpy(&id, payload, sizeof id);
  static_cast<DisplayCopyFilterPass*>(user)->run(context, encoder, id);
}

bool DisplayCopyFilterPass::make_pipeline() {
  using namespace gfx::conversion;
  WGPUBindGroupLayoutEntry uniform = uniform_entry(1, WGPUShaderStage_Fragment);
  uniform.buffer.minBindingSize = sizeof(FilterParams);
  // The shader fetches texels with textureLoad, so an unfilterable binding without a sampler is
  // enough.
  layout_ = make_layout(kLabel, {texture_entry(0, kUnfilterableFloat), uniform});
  if (layout_)
    pipeline_ = gfx::conversion::make_pipeline(kLabel, std::string(kCoveringTriangle) + kFilterShader, layout_.get(),
                                               gfx::surface_format());
  return pipeline_ && layout_;
}

void DisplayCopyFilterPass::run(const gfx::EncoderTaskContext* context, WGPUCommandEncoder encoder, uint64_t id) {
  Job job;
  {
    std::lock_guard lock(jobs_mutex_);
    auto it = jobs_.begin();
    while (it != jobs_.end() && it->id != id) ++it;
    if (it == jobs_.end()) return;
    // The job is moved out under the lock and used after it, so queue never waits for the encoding
    // below.
    job = std::move(*it);
    jobs_.erase(it);
  }
  if (!job.source || !job.target) return;
  // Creation is attempted once. After a failure disabled_ stops new jobs, and those already queued
  // end at the pipeline check below.
  if (!pipeline_tried_) {
    pipeline_tried_ = true;
    if (!make_pipeline()) {
      disabled_.store(true, std::memory_order_release);
      zarn_log(LogKind::platform, "display copy filter: creation failed, disabled");
    } else if (zarn_trace_on(LogKind::vi)) {
      zarn_log(LogKind::vi, "display copy filter: pipeline created on the render worker");
    }
  }
  if (!pipeline_) return;
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].textureView = job.source.get();
  entries[1].binding = 1;
  entries[1].buffer = context->uniform_buffer;
  entries[1].offset = gfx::range_offset(job.uniform_range);
  entries[1].size = sizeof(FilterParams);
  const WGPUBindGroupDescriptor bd{nullptr, {kLabel, WGPU_STRLEN}, layout_.get(), 2, entries};
  auto group = Ref<WGPUBindGroup>::adopt(w().DeviceCreateBindGroup(context->device, &bd));
  WGPURenderPassColorAttachment color{};
  color.view = job.target.get();
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // The old contents are loaded because the scissor may cover only part of the target; pixels
  // outside it must survive.
  color.loadOp = WGPULoadOp_Load;
  color.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDescriptor pd{};
  pd.label = {kLabel, WGPU_STRLEN};
  pd.colorAttachmentCount = 1;
  pd.colorAttachments = &color;
  WGPURenderPassEncoder pass = w().CommandEncoderBeginRenderPass(encoder, &pd);
  w().RenderPassEncoderSetPipeline(pass, pipeline_.get());
  w().RenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  gfx::wx().RenderPassEncoderSetScissorRect(pass, 0, 0, job.width, job.height);
  w().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
  w().RenderPassEncoderEnd(pass);
  w().RenderPassEncoderRelease(pass);
}

// ---- The game's EFB size -------------------------------------------------------------------------

bool GameEfbSize::update(uint32_t copy_width, uint32_t copy_height, uint32_t minimum_height) {
  // With a copy height of 448 and a minimum of 480, 448 lines are displayed and 480 rendered. The
  // mode record carries the displayed height, and the render size is set separately.
  const uint32_t rendered = std::max(copy_height, minimum_height);
  if (copy_width == width && copy_height == displayed_height && rendered == rendered_height) return false;
  width = copy_width;
  displayed_height = copy_height;
  rendered_height = rendered;
  const RenderModeRecord mode = render_mode(width, displayed_height);
  // A size of 0 x 0 withdraws an earlier override once the copy is at least as tall as the
  // minimum.
  if (minimum_height > displayed_height) gfx::set_game_render_size(width, rendered_height);
  else gfx::set_game_render_size(0, 0);
  gfx::set_render_mode(&mode);
  zarn_log(LogKind::platform, "game EFB: %ux%u displayed, %ux%u rendered", width, displayed_height, width,
           rendered_height);
  return true;
}

}  // namespace zarn::gx
