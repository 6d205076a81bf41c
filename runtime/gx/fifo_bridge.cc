// The bridge's record and lifecycle: settings, reset, forwarding with the re-send of the shadowed
// state, the frame flush, and the writers of the renderer FIFO.
#include "runtime/gx/fifo_bridge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gpu/context.h"
#include "platform/gx/fifo.h"
#include "portable/byte_order.h"
#include "runtime/gx/bridge_registers.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_choice.h"
#include "runtime/log/setting_number.h"

namespace zarn::gx {
namespace {

constexpr uint32_t kDefaultPublishBatch = 128;
constexpr uint32_t kMaxPublishBatch = 4096;
// Staged bytes beyond this go to the FIFO at once (a long display list), so staging stays small.
constexpr size_t kStagedLimit = 1 << 20;

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

}  // namespace

BridgeSettings read_bridge_settings() {
  constexpr const char* kStaleCopiesWords[] = {"keep"};
  BridgeSettings s;
  s.freeze = env_choice_or("ZARN_GX_FREEZE", kSwitchWords, 1) == 1;
  s.freeze_check = env_choice_or("ZARN_GX_FREEZE_CHECK", kSwitchWords, 0) == 1;
  s.evict_stale = !env_choice("ZARN_GX_STALE_COPIES", kStaleCopiesWords, "stale copies are evicted");
  return s;
}

uint32_t read_publish_batch() {
  const char* v = std::getenv("ZARN_GX_PUBLISH_BATCH");
  if (!v) return env_is("ZARN_GX_FREEZE", "0") ? 1 : kDefaultPublishBatch;
  // Set, even empty, it is a decimal count. A value that is none publishes after every draw, the
  // safest batch, with its line.
  const uint64_t n = setting_unsigned_or("ZARN_GX_PUBLISH_BATCH", v, 0, UINT64_MAX, 1, 10);
  const uint64_t batch = std::clamp<uint64_t>(n, 1, kMaxPublishBatch);
  // A count outside 1-4096 is clamped, and says so (the batch is read once per bridge).
  if (batch != n) {
    const std::string used = std::to_string(batch) + " used";
    note_refused_setting("ZARN_GX_PUBLISH_BATCH", v, "is outside 1-" + std::to_string(kMaxPublishBatch), used.c_str());
  }
  return static_cast<uint32_t>(batch);
}

// The settings are read once, here, and said once: the environment does not change under a run,
// and the host resets the bridge when it connects it.
FifoBridge::FifoBridge(corvane::gfx::Fifo& fifo) : fifo_(&fifo), settings_(read_bridge_settings()) {
  reset();
  if (zarn_trace_on(LogKind::platform))
    zarn_log(LogKind::platform, "GX bridge: frozen copies of pointer data %s (ZARN_GX_FREEZE), publish batch %u",
             settings_.freeze ? "on" : "off", publish_batch_);
}

FifoBridge::~FifoBridge() = default;

void FifoBridge::bind_ram(const uint8_t* base, uint32_t size) {
  ram_ = base;
  ram_size_ = base ? size : 0;
}

void FifoBridge::reset() {
  texture_cache_.clear();
  array_cache_.clear();
  for (Block& b : map_slots_) b.reset();
  for (Block& b : array_slots_) b.reset();
  hold_list_.clear();
  flush_generation_ = 1;
  texture_epoch_ = 1;
  array_epoch_ = 1;
  cache_clock_ = 0;
  // Fixed once computed: the host reports it, and batching must not change under a frame.
  if (publish_batch_ == 0) publish_batch_ = read_publish_batch();

  vcd_low_ = vcd_high_ = 0;
  std::memset(vat_a_, 0, sizeof vat_a_);
  std::memset(vat_b_, 0, sizeof vat_b_);
  std::memset(vat_c_, 0, sizeof vat_c_);
  for (ArrayState& a : arrays_) a = ArrayState{};
  std::memset(bp_, 0, sizeof bp_);
  std::memset(bp_written_, 0, sizeof bp_written_);
  std::memset(cp_, 0, sizeof cp_);
  std::memset(cp_written_, 0, sizeof cp_written_);
  std::memset(xf_regs_, 0, sizeof xf_regs_);
  std::memset(xf_written_, 0, sizeof xf_written_);
  overtaken_ = Overtaken{};
  xf_blocks_.clear();
  // The scissor offset that moves nothing; not marked written, so a re-send leaves it out.
  bp_[kBpScissorOffset] = kNeutralScissorOffset;
  bp_mask_ = kBpValueMask;
  bp_mask_pending_ = false;
  std::memset(xf_memory_, 0, sizeof xf_memory_);
  viewport_written_ = projection_written_ = false;
  dirty_maps_ = 0xFF;
  for (TlutSlot& t : tluts_) t = TlutSlot{};
  tlut_stamp_ = 0;
  layout_vat_ = -1;

  pending_.clear();
  consumed_ = 0;
  display_list_depth_ = 0;
  counters_ = Counters{};
  efb_copies_.clear();
  draw_index_ = 0;
  out_.clear();
  publish_counter_ = 0;
}

// ---- Forwarding and flushes ------------------------------------------------------------------

void FifoBridge::set_forwarding(bool on) {
  const bool was = forwarding_;
  forwarding_ = on;
  if (!on) {
    out_.clear();
    return;
  }
  update_target_generation();
  if (!was) {
    // Copies made while nothing was forwarded never reached the renderer, and it may have lost
    // older ones with its targets: only copies forwarded from now on are known to exist there.
    efb_copies_.clear();
    resend_state();
    commit();
  }
}

// Re-created render targets take the renderer's EFB copies with them.
void FifoBridge::update_target_generation() {
  const uint64_t generation = corvane::gpu::context().target_generation;
  if (generation == target_generation_) return;
  target_generation_ = generation;
  efb_copies_.clear();
}

void FifoBridge::flush_frame() {
  if (!forwarding_) return;
  commit();
  fifo_->flush();
  publish_counter_ = 0;
  hold_list_.clear();
  ++flush_generation_;
  counters_.held_at_flush = held_.bytes;
  counters_.peak_at_flush = held_.peak;
}

void FifoBridge::publish_draw() {
  if (!forwarding_) return;
  if (++publish_counter_ < publish_batch_) return;
  publish_counter_ = 0;
  commit();
  fifo_->publish();
}

void FifoBridge::resend_state() {
  if (!forwarding_) return;
  // CP goes before XF and XF before BP, except where two registers write the same fields: there
  // the one the game wrote last goes last, so that the renderer ends with the game's fields.
  const bool index_after_xf = cp_written_[kCpMatIndexA] && xf_written_[kXfMatIndexA] && !overtaken_.cp_matrix_index;
  const bool colors_after_genmode = xf_written_[kXfNumColors] && bp_written_[kBpGenMode] && !overtaken_.num_colors;
  const bool tex_after_genmode = xf_written_[kXfNumTex] && bp_written_[kBpGenMode] && !overtaken_.num_tex;
  for (uint32_t r = 0; r < 256; ++r)
    if (cp_written_[r] && !is_cp_array_base(r) && !(r == kCpMatIndexA && index_after_xf))
      emit_cp(static_cast<uint8_t>(r), cp_[r]);
  for (uint32_t block : xf_blocks_) emit_xf_memory(block);
  for (uint32_t i = 0; i < kXfRegisters; ++i) {
    const uint32_t address = kXfRegisterBase + i;
    const bool later = (i == kXfNumColors && colors_after_genmode) || (i == kXfNumTex && tex_after_genmode);
    if (xf_written_[i] && !is_viewport_or_projection(address) && !later) emit_xf(address, &xf_regs_[i], 1);
  }
  if (index_after_xf) emit_cp(kCpMatIndexA, cp_[kCpMatIndexA]);
  emit_viewport();
  if (projection_written_) emit_xf(kXfProjection, &xf_memory_[kShadowProjection], kProjectionWords);
  for (uint32_t r = 0; r < 256; ++r)
    if (bp_written_[r] && !bp_translated(r)) emit_bp(r << 24 | bp_[r]);
  if (colors_after_genmode) emit_xf(kXfRegisterBase + kXfNumColors, &xf_regs_[kXfNumColors], 1);
  if (tex_after_genmode) emit_xf(kXfRegisterBase + kXfNumTex, &xf_regs_[kXfNumTex], 1);
  if (bp_written_[kBpScissorOffset]) emit_bp(kBpScissorOffset << 24 | bp_[kBpScissorOffset]);
  emit_scissor();
  for (ArrayState& a : arrays_) {
    a.last_base = -1;
    a.last_size = 0;
  }
  dirty_maps_ = 0xFF;
  if (zarn_trace_on(LogKind::gx)) zarn_log(LogKind::gx, "GX state re-sent to Corvane");
}

// ---- Writers -------------------------------------------------------------------------------------

void FifoBridge::emit_bytes(const void* bytes, size_t length) {
  if (!forwarding_) return;
  const size_t at = out_.size();
  out_.resize(at + length);
  std::memcpy(out_.data() + at, bytes, length);
  if (out_.size() >= kStagedLimit) commit();  // the processor reads only published whole commands
}

void FifoBridge::emit_u16(uint16_t v) {
  uint8_t b[2];
  portable::store_be(b, v);
  emit_bytes(b, 2);
}

void FifoBridge::emit_u32(uint32_t v) {
  uint8_t b[4];
  portable::store_be(b, v);
  emit_bytes(b, 4);
}

void FifoBridge::emit_u64(uint64_t v) {
  uint8_t b[8];
  portable::store_be(b, v);
  emit_bytes(b, 8);
}

void FifoBridge::emit_bp(uint32_t word) {
  uint8_t b[5] = {stream::kLoadBpOpcode};
  portable::store_be(b + 1, word);
  emit_bytes(b, 5);
}

void FifoBridge::emit_cp(uint8_t reg, uint32_t value) {
  uint8_t b[6] = {stream::kLoadCp, reg};
  portable::store_be(b + 2, value);
  emit_bytes(b, 6);
}

void FifoBridge::emit_xf(uint32_t address, const uint32_t* words, uint32_t count) {
  if (!forwarding_ || count == 0) return;
  uint8_t b[5] = {stream::kLoadXf};
  portable::store_be(b + 1, (count - 1) << 16 | (address & 0xFFFF));
  emit_bytes(b, 5);
  for (uint32_t i = 0; i < count; ++i) emit_u32(words[i]);
}

void FifoBridge::emit_extension(uint16_t subcommand) {
  uint8_t b[3] = {stream::kExtension};
  portable::store_be(b + 1, subcommand);
  emit_bytes(b, 3);
}

void FifoBridge::commit() {
  if (out_.empty()) return;
  fifo_->write_data(out_.data(), static_cast<uint32_t>(out_.size()));
  out_.clear();
}

}  // namespace zarn::gx
