/*
 * Turns decoded primitives into draw commands through the DrawServices interface. Both draw entry
 * points trim the input to whole primitives, run the vertex bytes through checked_vertices and
 * push them. After that, draw either extends the last command in place or, as draw_indexed does,
 * hands the pushed ranges to prepare_draw. That step refreshes pipeline, textures, uniforms and
 * fog table in dependency order, clears the dirty bits it has served and pushes the command. The
 * members keep the last pipeline, bindings and buffer ranges, so end_frame has to run between
 * frames to forget offsets into buffers that start empty again.
 */
#include "platform/gx/draw_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/game_data_log.h"
#include "platform/base/log.h"
#include "platform/gx/gx_enums.h"
#include "platform/gx/stream_format.h"
#include "platform/gx/vertex_size.h"
#include "portable/byte_order.h"

namespace corvane::gx {
namespace {

using namespace stream;

constexpr log::Module kLog{"corvane::gx::fifo"};
constexpr uint32_t kFogCacheEntries = 32;
constexpr uint32_t kCullAll = 3;
// Byte alignments for the start of a new command's data. A merge passes 0 instead, because padding
// would break the contiguous range.
constexpr uint32_t kIndexAlignment = 4, kVertexAlignment = 4;
// What an index into an unmapped array reads: zeros, at least as many as the largest element
// (an NBT normal of nine floats) spans.
constexpr uint32_t kUnmappedArrayBytes = 64;
constexpr uint8_t kZeros[kUnmappedArrayBytes] = {};
constexpr uint32_t kFirstIndexedAttribute = kAttrPosition, kLastIndexedAttribute = kAttrTex0 + 7;

enum Topology : uint8_t { kFilled = 0, kLineList = 1, kLineStripList = 2, kPointList = 3 };

uint8_t topology_of(uint32_t primitive) {
  // Unknown values count as filled here; usable_vertices is what stops them, and draw calls it
  // first.
  switch (primitive) {
    case kDrawLines: return kLineList;
    case kDrawLineStrip: return kLineStripList;
    case kDrawPoints: return kPointList;
    default: return kFilled;
  }
}

bool is_instanced(uint32_t primitive) { return topology_of(primitive) != kFilled; }

}  // namespace

// ---- Primitives ------------------------------------------------------------------------------

uint32_t usable_vertices(uint32_t primitive, uint32_t count) {
  // Rounds down to whole primitives: 7 quad vertices give 7 & ~3 = 4, 5 triangle vertices give 5 -
  // 2 = 3, a strip of 2 gives 0.
  switch (primitive) {
    case kDrawQuads: return count & ~3u;
    case kDrawTriangles: return count - count % 3;
    case kDrawTriangleStrip:
    case kDrawTriangleFan: return count >= 3 ? count : 0;
    case kDrawLines: return count & ~1u;
    case kDrawLineStrip: return count >= 2 ? count : 0;
    case kDrawPoints: return count;
    default: log::fatal(kLog, "unsupported primitive type {}", primitive);
  }
}

uint32_t instance_count(uint32_t primitive, uint32_t vertices) {
  // Expects a count already trimmed by usable_vertices. A line strip of 4 vertices has 3 segments;
  // the zero check keeps 0 - 1 from wrapping to a huge count.
  switch (primitive) {
    case kDrawLines: return vertices / 2;
    case kDrawLineStrip: return vertices > 0 ? vertices - 1 : 0;
    case kDrawPoints: return vertices;
    default: return 1;
  }
}

uint32_t convert_primitive_indices(std::vector<uint16_t>& out, uint32_t primitive, uint16_t base, uint32_t count) {
  const size_t before = out.size();
  // The sum is cut to 16 bits, so base + count must not exceed 65536. draw keeps to this through
  // kMaxMergedVertices.
  auto push = [&](uint32_t i) { out.push_back(static_cast<uint16_t>(base + i)); };
  switch (primitive) {
    case kDrawQuads:
      // Writing the bound as i + 3 < count drops a partial last quad without a subtraction that
      // could wrap for small counts.
      for (uint32_t i = 0; i + 3 < count; i += 4) {
        push(i), push(i + 1), push(i + 2);
        push(i + 2), push(i + 3), push(i);
      }
      break;
    case kDrawTriangles:
      for (uint32_t i = 0; i < count - count % 3; ++i) push(i);
      break;
    case kDrawTriangleStrip:
      if (count < 3) break;
      push(0), push(1), push(2);
      for (uint32_t j = 3; j < count; ++j) {
        // Strip triangles alternate in winding, so for odd j the two shared vertices are swapped
        // to keep one facing: j = 3 gives 2, 1, 3 and j = 4 gives 2, 3, 4. Without the swap, face
        // culling would treat neighbouring triangles differently.
        if (j % 2 == 0) push(j - 2), push(j - 1);
        else push(j - 1), push(j - 2);
        push(j);
      }
      break;
    case kDrawTriangleFan:
      if (count < 3) break;
      push(0), push(1), push(2);
      for (uint32_t j = 3; j < count; ++j) push(0), push(j - 1), push(j);
      break;
    case kDrawLines:
    case kDrawLineStrip:
    case kDrawPoints: out.insert(out.end(), std::begin(kInstanceQuad), std::end(kInstanceQuad)); break;
    default: log::fatal(kLog, "unsupported primitive type {}", primitive);
  }
  return static_cast<uint32_t>(out.size() - before);
}

// ---- Fog range table -------------------------------------------------------------------------

FogRangeKey fog_range_key(const GxState& s, uint32_t target_width) {
  FogRangeKey key;
  std::copy(std::begin(s.fog_range_k), std::end(s.fog_range_k), key.k);
  // Both widths are divisors, here and in fog_range_table, so they are raised to at least 1.
  const float target_vp = std::max(1.0f, s.target_viewport.width);
  const float efb_vp = std::max(1.0f, s.efb_viewport.width);
  // Maps the centre register to -1..1 across the framebuffer viewport, then adds the target
  // viewport's left edge, because fog_range_table counts columns from the edge of the target.
  // Centre 320 in a 640 wide viewport at 0, with a 1280 wide target viewport at 100, gives 1 - 1 +
  // 200 / 1280 = 0.15625.
  key.center = 2.0f * (static_cast<float>(s.fog_range_center) - s.efb_viewport.left) / efb_vp - 1.0f +
               2.0f * s.target_viewport.left / target_vp;
  key.viewport_width = target_vp;
  key.target_width = target_width;
  return key;
}

std::vector<float> fog_range_table(const FogRangeKey& key) {
  // The registers hold the pairs high word first: k1, k0, k3, k2, ...
  float k[10];
  // i ^ 1 swaps the two halves of each pair: entry 0 reads register 1 and entry 1 reads register
  // 0. A register value of 64 stands for 1.0.
  for (uint32_t i = 0; i < 10; ++i) k[i] = static_cast<float>(key.k[i ^ 1]) / 64.0f;
  std::vector<float> table(key.target_width);
  for (uint32_t x = 0; x < key.target_width; ++x) {
    const float o = 2.0f * (static_cast<float>(x) + 0.5f) / key.viewport_width - 1.0f - key.center;
    // Position within k: 9 at the fog centre, 0 at a distance of 1 or more. Distance 0.5 gives
    // 4.5, halfway between k[4] and k[5]. The clamp also keeps i inside the array.
    const float f = std::min(9.0f, std::max(0.0f, 9.0f - 9.0f * std::fabs(o)));
    const uint32_t i = static_cast<uint32_t>(std::floor(f));
    // At the centre i is 9 and has no successor; t is 0 there, so the repeated entry adds nothing.
    const uint32_t i1 = std::min(i + 1, 9u);
    const float t = f - static_cast<float>(i);
    // The lower bound keeps the division below defined when the registers hold 0.
    const float kk = std::max(0.000001f, k[i] * (1.0f - t) + k[i1] * t);
    table[x] = std::sqrt(o * o + kk * kk) / kk;
  }
  return table;
}

// ---- Draws -----------------------------------------------------------------------------------

namespace {

// The bytes the shader reads from the array element of slice `slice` of an indexed attribute.
uint32_t element_end(uint32_t a, const VatEntry& format, uint32_t slices, uint32_t slice) {
  // With three slices each index fetches its own vector of three components: with 4-byte
  // components, slice 0 ends at byte 12 and slice 2 at byte 36. Otherwise one index covers the
  // whole element.
  const uint32_t b = comp_type_size(a, format.comp_type);
  return slices == 3 ? 3 * b * (slice + 1) : comp_cnt_count(a, format.count) * b;
}

// An array can serve element 0 of every slice (else the draw reads zeros from it).
bool array_usable(const ArrayEntry& array, uint32_t a, const VatEntry& format, uint32_t slices) {
  // The last slice reaches furthest, so testing it covers the others.
  return array.data != 0 && array.size >= element_end(a, format, slices, slices - 1);
}

uint32_t index_slices(const GxState& st, const VertexLayout& layout, uint32_t a) {
  // Index bytes in the vertex divided by bytes per index: 6 bytes of 16-bit indices make 3 slices.
  return layout[a].size / (st.vcd[a] == 2 ? 1 : 2);
}

}  // namespace

const uint8_t* DrawAssembly::checked_vertices(const GxState& st, uint32_t vat, uint32_t count, ByteView vertices) {
  VertexLayout layout;
  const uint32_t size = vertex_layout(st, vat, &layout);
  // Without a vertex size there is no stride to walk by. upload_arrays refuses such a draw later.
  if (size == 0 || count == 0) return vertices.data;
  const uint8_t* data = vertices.data;
  for (uint32_t a = kFirstIndexedAttribute; a <= kLastIndexedAttribute; ++a) {
    const uint32_t type = st.vcd[a];
    if (type < 2) continue;
    const uint32_t width = type == 2 ? 1 : 2;
    const uint32_t slices = index_slices(st, layout, a);
    const ArrayEntry& array = st.arrays[a];
    const VatEntry& format = st.vat[vat & kVatMask][a];
    const bool unmapped = !array_usable(array, a, format, slices);
    if (unmapped) unmapped_array_.report(kLog, attr_name(a));
    for (uint32_t v = 0; v < count; ++v) {
      for (uint32_t k = 0; k < slices; ++k) {
        const uint32_t at = v * size + layout[a].offset + k * width;
        const uint32_t index = width == 1 ? data[at] : zarn::portable::load_be16(data + at);
        // Index 0 needs no change: it reads element 0 of a usable array, or the zeros uploaded in
        // place of an unusable one.
        if (index == 0) continue;
        // Widened to 64 bits so the product cannot wrap. An end equal to the array size still
        // fits: index 1 with stride 12 and a 12-byte element ends at 24 of 24.
        if (!unmapped && uint64_t{index} * array.stride + element_end(a, format, slices, k) <= array.size) continue;
        // The input is copied at the first index to be replaced, and later ones patch the same
        // copy. Draws with good indices therefore cost no copy.
        if (data != patched_.data()) {
          patched_.assign(vertices.data, vertices.data + uint64_t{count} * size);
          data = patched_.data();
        }
        patched_[at] = 0;
        if (width == 2) patched_[at + 1] = 0;
        ++counters_.fixed_indices;
        if (!unmapped) index_outside_.report(kLog, index, attr_name(a), array.size);
      }
    }
  }
  return data;
}

void DrawAssembly::draw(GxContext& gx, uint32_t primitive, uint32_t vat, uint16_t count, ByteView vertices) {
  GxState& st = gx.state;
  const uint32_t n = usable_vertices(primitive, count);
  if (n == 0) return;  // no whole primitive: nothing is pushed, the next draw may still merge
  if (!is_instanced(primitive) && st.cull_mode == kCullAll) {
    ++counters_.culled;  // every triangle culled: nothing of the draw is visible
    return;
  }
  // n is not 0 here, so count is not either and the division is defined. The stride comes from
  // count, because the input still holds the vertices that n leaves out.
  const uint32_t size = static_cast<uint32_t>(vertices.size / count);
  const uint64_t bytes = uint64_t{n} * size;
  gfx::DrawCommand* last = nullptr;
  // Each condition guards something the last command has already fixed: its state, vertex format,
  // topology, textures and the reach of 16-bit indices. last is assigned inside the chain, so it
  // is set whenever may_merge is true.
  const bool may_merge = st.dirty == 0 && !is_instanced(primitive) && vat == merge_vat_ && last_topology_ == kFilled &&
                         texture_state_ == s_.texture_state() && (last = s_.last_draw_command()) &&
                         last->instance_count == 1 && last->vertex_count + n <= kMaxMergedVertices;
  const uint8_t* data = checked_vertices(st, vat, n, vertices);
  // A merge asks for no alignment, so the new vertices start right where the last command's end.
  const gfx::Range vrange = s_.push_verts(data, bytes, may_merge ? 0 : kVertexAlignment);
  if (vrange == 0) return;

  if (!may_merge) {
    bool recorded;
    // A triangle list is already in drawing order and goes without indices. Its index_count of 0
    // is what a later merge looks for.
    if (primitive == kDrawTriangles) {
      recorded = prepare_draw(gx, primitive, vat, n, vrange, 0, 0);
    } else {
      single_indices_.clear();
      const uint32_t indices = convert_primitive_indices(single_indices_, primitive, 0, n);
      const gfx::Range irange = s_.push_indices(single_indices_.data(), indices * 2ull, kIndexAlignment);
      recorded = irange != 0 && prepare_draw(gx, primitive, vat, n, vrange, irange, indices);
    }
    note_recorded(recorded);
    return;
  }

  // Merge into the last command: its vertices and this draw's are one contiguous array now.
  merge_indices_.clear();
  uint32_t own = 0;  // indices for the last command's plain triangle list
  // A plain list must gain indices before another primitive can follow it. After 3 triangle
  // vertices own is 3 (0, 1, 2), and a quad then adds 3, 4, 5, 5, 6, 3.
  if (last->index_count == 0 && primitive != kDrawTriangles)
    own = convert_primitive_indices(merge_indices_, kDrawTriangles, 0, last->vertex_count);
  // Triangles after a plain triangle list skip this block; just the vertex range grows.
  if (last->index_count != 0 || own != 0) {
    const uint32_t added = convert_primitive_indices(merge_indices_, primitive, static_cast<uint16_t>(last->vertex_count), n);
    // Indices for a command that already has some are pushed unaligned, to continue its range. A
    // first index range starts aligned.
    const gfx::Range irange =
        s_.push_indices(merge_indices_.data(), merge_indices_.size() * 2ull, last->index_size == 0 ? kIndexAlignment : 0);
    if (irange == 0) {
      // The vertices went in but the command cannot grow: nothing may merge after them.
      merge_vat_ = kNoVat;
      return;
    }
    if (last->index_size == 0) {
      last->index_offset = gfx::range_offset(irange);
      last->index_size = gfx::range_length(irange);
    } else {
      last->index_size += gfx::range_length(irange);
    }
    last->index_count += own + added;
  }
  last->vertex_size += gfx::range_length(vrange);
  last->vertex_count += n;
  s_.count_merged_draw();
  ++counters_.merged;
}

// Starts a command of its own on every recorded call, but leaves it open: a later filled draw can
// merge into it, with its indices based at vertex_count.
void DrawAssembly::draw_indexed(GxContext& gx, uint32_t vat, uint16_t vertex_count, ByteView indices,
                                uint32_t index_count, ByteView vertices) {
  GxState& st = gx.state;
  const uint32_t whole = index_count - index_count % 3;
  // An empty draw pushes nothing and leaves the last command open for the next merge.
  if (whole == 0 || vertex_count == 0) return;
  if (st.cull_mode == kCullAll) {
    ++counters_.culled;
    return;
  }
  const uint8_t* data = checked_vertices(st, vat, vertex_count, vertices);
  const gfx::Range vrange = s_.push_verts(data, vertices.size, kVertexAlignment);
  if (vrange == 0) return;
  const gfx::Range irange = s_.push_indices(indices.data, whole * 2ull, kIndexAlignment);
  // The vertices are already in the frame, so a refused index push must also reach note_recorded,
  // which closes the merge.
  note_recorded(irange != 0 && prepare_draw(gx, kDrawTriangles, vat, vertex_count, vrange, irange, whole));
}

void DrawAssembly::note_recorded(bool recorded) {
  if (recorded) {
    ++counters_.recorded;
  } else {
    // Bytes went into the frame without a command: merging after them would misplace vertices.
    merge_vat_ = kNoVat;
  }
}

bool DrawAssembly::upload_arrays(GxState& st, uint32_t vat, ImmediateBlock& block) {
  VertexLayout layout;
  if (vertex_layout(st, vat, &layout) == 0) return false;
  for (uint32_t a = kFirstIndexedAttribute; a <= kLastIndexedAttribute; ++a) {
    if (st.vcd[a] < 2) continue;
    ArrayEntry& array = st.arrays[a];
    // A nonzero length means the array is already in this frame's storage. The mark lives in the
    // GX state, so end_frame of this class does not clear it.
    if (gfx::range_length(array.storage_range) == 0) {
      // Once per frame and array: the snapshot, or zeros for an array that cannot serve (its
      // indices were all set to 0 by checked_vertices).
      const bool usable = array_usable(array, a, st.vat[vat & kVatMask][a], index_slices(st, layout, a));
      array.storage_range = usable ? s_.push_storage(reinterpret_cast<const void*>(array.data), array.size)
                                   : s_.push_storage(kZeros, sizeof kZeros);
      if (array.storage_range == 0) return false;
    }
    block.array_start[a - kFirstIndexedAttribute] = gfx::range_offset(array.storage_range);
  }
  return true;
}

gfx::Range DrawAssembly::fog_range(GxContext& gx) {
  const FogRangeKey key = fog_range_key(gx.state, gx.target->current_target_size().first);
  // Two levels of reuse: the same key as last time keeps the upload, while an earlier key still in
  // the cache saves computing the table but is pushed again.
  if (fog_valid_ && key == fog_key_) return fog_range_;
  auto it = std::find_if(fog_cache_.begin(), fog_cache_.end(), [&](const FogEntry& e) { return e.key == key; });
  if (it == fog_cache_.end()) {
    if (fog_cache_.size() == kFogCacheEntries) fog_cache_.pop_front();
    fog_cache_.push_back({key, fog_range_table(key)});
    // push_back invalidates deque iterators, so the position is taken anew.
    it = fog_cache_.end() - 1;
  }
  const std::vector<float>& table = it->table;
  fog_range_ = s_.push_storage(table.data(), table.size() * sizeof(float));
  fog_key_ = key;
  fog_valid_ = fog_range_ != 0;
  return fog_range_;
}

bool DrawAssembly::prepare_draw(GxContext& gx, uint32_t primitive, uint32_t vat, uint32_t vertex_count,
                                gfx::Range vertices, gfx::Range indices, uint32_t index_count) {
  GxState& st = gx.state;
  ImmediateBlock block;
  block.vtx_start = gfx::range_offset(vertices);
  block.current_pnmtx = st.current_pnmtx;
  // Runs before the dirty bits are cleared, so after a refusal the next draw still rebuilds what
  // they name.
  if (!upload_arrays(st, vat, block)) return false;

  const uint8_t topology = topology_of(primitive);
  const gfx::RenderTargetLayout layout = s_.current_target_layout();
  if (!have_pipeline_ || (st.dirty & kDirtyPipeline) || last_vat_ != vat || last_topology_ != topology ||
      last_layout_ != layout.hash) {
    // Saved before shader_info_ is overwritten, to see whether the new shader samples the same
    // maps.
    const uint32_t samplers = shader_info_.samplers_used, ind_samplers = shader_info_.ind_samplers_used;
    populate_pipeline_config(pipeline_config_, st, primitive, vat);
    shader_info_ = build_shader_info(pipeline_config_.shader);
    pipeline_ = s_.resolve_pipeline(pipeline_config_, layout);
    ++counters_.pipeline_lookups;
    const bool same_maps = have_pipeline_ && samplers == shader_info_.samplers_used &&
                           ind_samplers == shader_info_.ind_samplers_used;
    last_layout_ = layout.hash;
    last_vat_ = vat;
    last_topology_ = topology;
    have_pipeline_ = true;
    // The uniform block is written for a particular shader_info_, so a new one forces a new block.
    st.dirty = static_cast<uint8_t>((st.dirty & ~kDirtyPipeline) | kDirtyUniforms);
    // Other maps have to be bound: 0 is meant to differ from the service's counter in the
    // comparison below.
    if (!same_maps) texture_state_ = 0;
  }

  // Comes after the pipeline, which decides the sampled maps, and before the uniforms, which hold
  // the texture sizes.
  if ((st.dirty & kDirtyTextures) || texture_state_ != s_.texture_state()) {
    s_.bind_textures(st, shader_info_.samplers_used | shader_info_.ind_samplers_used);
    const uint64_t group = s_.texture_bind_group(shader_info_);
    if (group != texture_bind_group_) st.dirty |= kDirtyUniforms;  // texture sizes live in the block
    texture_bind_group_ = group;
    texture_state_ = s_.texture_state();
    st.dirty &= static_cast<uint8_t>(~kDirtyTextures);
  }

  // A zero length means this frame has no block yet, even when the dirty bit is clear. A refused
  // push leaves the range at 0, so the next draw tries again.
  if ((st.dirty & kDirtyUniforms) || gfx::range_length(uniform_range_) == 0) {
    const std::vector<uint8_t>& bytes = uniforms_.write(shader_info_, st, s_.bound_textures());
    uniform_range_ = s_.push_uniform(bytes.data(), bytes.size());
    if (uniform_range_ == 0) return false;
    st.dirty &= static_cast<uint8_t>(~kDirtyUniforms);
  }

  if (pipeline_config_.shader.fog_range_adjust() && fog_range(gx) == 0) return false;
  // The block holds an index in floats, not bytes: offset 256 becomes 64.
  block.fog_range_base = gfx::range_offset(fog_range_) / 4;
  st.dirty &= static_cast<uint8_t>(~kDirtyVertexData);

  const uint32_t instances = instance_count(primitive, vertex_count);
  // Set after the last step that can be refused, so the next draw merges only behind a command
  // that was really pushed.
  merge_vat_ = vat;
  gfx::DrawCommand d;
  d.pipeline = pipeline_;
  d.bind_group_key = texture_bind_group_;
  d.vertex_offset = gfx::range_offset(vertices);
  d.vertex_size = gfx::range_length(vertices);
  d.index_offset = gfx::range_offset(indices);
  d.index_size = gfx::range_length(indices);
  d.uniform_offset = gfx::range_offset(uniform_range_);
  d.uniform_size = gfx::range_length(uniform_range_);
  std::memcpy(d.immediates, &block, sizeof block);
  d.vertex_count = vertex_count;
  d.index_count = index_count;
  d.instance_count = instances;
  d.blend_alpha = pipeline_config_.dst_alpha;
  s_.push_draw(d);
  return true;
}

void DrawAssembly::end_frame() {
  // The frame's uniform and storage buffers start empty again.
  texture_state_ = 0;
  // A length of 0 makes prepare_draw push the block again. The pipeline and the cached fog tables
  // are kept, as they do not live in the frame's buffers.
  uniform_range_ = 0;
  fog_range_ = 0;
  fog_valid_ = false;
}

}  // namespace corvane::gx
