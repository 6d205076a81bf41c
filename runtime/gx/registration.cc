/*
 * Replaces the guest's GX library functions with natives and finds the SDK variables and tables
 * those natives work on. register_natives drives it: it checks that the library is recognized, has
 * locate_sdk_state read addresses and offsets out of the SDK's own code, looks up guest functions,
 * then registers three groups of names. A name is turned into a function by find_native, which
 * searches the tables of the native sources. What is found is kept in the context's SdkLocations.
 * If a required location is missing, register_natives returns before replacing anything.
 */
#include "runtime/gx/registration.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/hle/finders.h"
#include "runtime/hle/hle_state.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/gx/draw_cylinder.h"
#include "runtime/gx/gx_natives.h"
#include "runtime/gx/natives.h"
#include "runtime/log/log.h"

namespace zarn::gx {

namespace {

// Primary opcodes of PowerPC instructions, and the register that holds the small data base.
// Variables near that base are addressed as r13 plus a signed 16-bit offset, and that offset is
// what sda_offset extracts.
constexpr uint32_t kOpAddi = 14, kOpLwz = 32, kOpStw = 36, kOpStb = 38, kSmallDataRegister = 13;

// Registered by register_natives itself. The grouping is independent of the native tables:
// GXPixModeSync is listed here, while GXSetFog from the same table is in the texture group.
constexpr const char* kFirstGroup[] = {
    "GXInit", "__GXInitRevisionBits", "GXSetCPUFifo", "GXSetGPFifo", "GXSetMisc", "GXFlush", "GXAbortFrame",
    "__GXAbort", "GXSetDrawDone", "GXDrawDone", "GXPixModeSync", "GXBegin", "__GXSendFlushPrim",
    "__GXSetDirtyState", "GXCallDisplayList", "GXInvalidateVtxCache", "GXSetGPMetric", "GXClearGPMetric",
    "GXPokeAlphaMode", "GXPokeAlphaRead", "GXPokeAlphaUpdate", "GXPokeBlendMode", "GXPokeColorUpdate",
    "GXPokeDstAlpha", "GXPokeDither", "GXPokeZMode", "GXCPInterruptHandler", "GXTokenInterruptHandler",
    "GXFinishInterruptHandler", "__GXPEInit", "__GXFifoInit", "__GXFifoReadEnable", "__GXFifoReadDisable",
    "__GXFifoLink", "__GXWriteFifoIntEnable", "__GXWriteFifoIntReset", "__GXCleanGPFifo", "__GXShutdown",
    "__GXDefaultTexRegionCallback", "__GXDefaultTlutRegionCallback",
};

constexpr const char* kVertexGroup[] = {
    "GXSetVtxDesc", "GXSetVtxDescv", "GXGetVtxDesc", "GXGetVtxDescv", "GXClearVtxDesc", "__GXSetVCD",
    "__GXCalculateVLim", "GXSetVtxAttrFmt", "GXSetVtxAttrFmtv", "__GXSetVAT", "GXGetVtxAttrFmt",
    "GXGetVtxAttrFmtv", "GXSetArray", "GXSetTexCoordGen2", "GXSetNumTexGens", "GXSetLineWidth", "GXSetPointSize",
    "GXEnableTexOffsets", "GXSetCullMode", "GXSetCoPlanar", "__GXSetGenMode", "__GXSetMatrixIndex",
    "GXSetProjection", "GXSetProjectionv", "GXGetProjectionv", "GXLoadPosMtxImm", "GXLoadNrmMtxImm",
    "GXSetCurrentMtx", "GXLoadTexMtxImm", "__GXSetViewport", "GXSetViewportJitter", "GXSetViewport",
    "GXGetViewportv", "GXSetScissor", "GXSetScissorBoxOffset", "GXSetClipMode", "GXLoadLightObjImm",
    "GXSetChanAmbColor", "GXSetChanMatColor", "GXSetNumChans", "GXSetChanCtrl", "GXSetDispCopySrc",
    "GXSetTexCopySrc", "GXSetDispCopyDst", "GXSetTexCopyDst", "GXSetDispCopyFrame2Field", "GXSetCopyClamp",
    "GXSetDispCopyYScale", "GXSetCopyClear", "GXSetCopyFilter", "GXSetDispCopyGamma", "GXCopyDisp", "GXCopyTex",
    "GXClearBoundingBox",
};

constexpr const char* kTextureGroup[] = {
    "GXLoadTexObjPreLoaded", "GXLoadTexObj", "GXLoadTlut", "GXInvalidateTexAll", "GXSetTexRegionCallback",
    "GXSetTlutRegionCallback", "__SetSURegs", "__GXSetSUTexRegs", "__GXSetTmemConfig", "__GXFlushTextureState",
    "__GXSetIndirectMask", "GXSetTevIndirect", "GXSetIndTexCoordScale", "GXSetNumIndStages", "GXSetTevOp",
    "GXSetTevColorIn", "GXSetTevAlphaIn", "GXSetTevColorOp", "GXSetTevAlphaOp", "GXSetTevColor", "GXSetTevColorS10",
    "GXSetTevKColor", "GXSetTevKColorSel", "GXSetTevKAlphaSel", "GXSetTevSwapMode", "GXSetTevSwapModeTable",
    "GXSetAlphaCompare", "GXSetZTexture", "GXSetTevOrder", "GXSetNumTevStages", "GXSetFog", "GXSetFogRangeAdj",
    "GXSetBlendMode", "GXSetColorUpdate", "GXSetAlphaUpdate", "GXSetZMode", "GXSetZCompLoc", "GXSetPixelFmt",
    "GXSetDither", "GXSetDstAlpha", "GXSetFieldMask", "GXSetFieldMode",
};

// Fixes the list lengths, so adding or removing a name means changing its count as well. It also
// catches a forgotten comma, which would silently join two neighbouring names into one string.
static_assert(std::size(kFirstGroup) == 40 && std::size(kVertexGroup) == 54 && std::size(kTextureGroup) == 42);

// The n-th r13-relative immediate of the given opcode in the named function (recognized once).
bool sda_offset(CpuContext* ctx, const char* name, uint32_t opcode, uint32_t n, int32_t* offset) {
  const uint32_t fn = zarn_hle_find_unique(ctx, name, nullptr);
  // The immediate is a signed 16-bit value, so it goes through int16_t below: 0xFFF8 means 8 bytes
  // below r13, not 65528 above. On failure *offset keeps its old value.
  uint32_t imm = 0;
  if (!fn || !zarn_hle_scan_insn_imm(ctx, fn, zarn_hle_catalog_size(ctx, name), opcode, kSmallDataRegister, n, &imm))
    return false;
  *offset = int16_t(uint16_t(imm));
  return true;
}

// An address built by a lis and addi pair is read from the code itself. lis and addi give the
// places of the two instructions within the function, so the lookup depends on the exact code of
// that function.
bool lis_addi(CpuContext* ctx, const char* name, uint32_t lis, uint32_t addi, uint32_t* value) {
  return zarn_hle_read_lis_addi(ctx, zarn_hle_find_unique(ctx, name, nullptr), lis, addi, value);
}

void register_names(CpuContext* ctx, std::span<const char* const> names) {
  for (const char* name : names) {
    NativeFn fn = find_native(name);
    // A name without a native is reported and skipped, and the names after it are still
    // registered.
    if (!fn) {
      std::fprintf(stderr, "zarn native GX: no native for %s\n", name);  // a gap in our own tables
      continue;
    }
    zarn_hle_replace_gx(ctx, name, fn, nullptr, 0, nullptr);
  }
}

void clear_report(CpuContext* ctx) {
  // Starts the report afresh, so that names and counts from an earlier registration do not add up
  // with the new ones. Without an Hle there is nothing to clear.
  if (hle::Hle* h = hle::hle_of(ctx)) {
    h->gx_missing[0] = 0;
    h->gx_replaced = 0;
  }
}

}  // namespace

NativeFn find_native(const char* name) {
  // Tables are searched in this order and the first match wins, so a name in two tables resolves
  // to the earlier one. The search is linear and compares strings, which is enough for
  // registration.
  for (auto table : {stream_natives(), stub_natives(), submission_natives(), init_natives(), vertex_format_natives(),
                     raster_natives(), texture_natives(), transform_natives(), tev_natives(), copy_natives()}) {
    for (const GxNativeEntry& e : table)
      if (std::strcmp(e.name, name) == 0) return e.fn;
  }
  return nullptr;
}

std::span<const char* const> first_group_names() { return kFirstGroup; }
std::span<const char* const> vertex_group_names() { return kVertexGroup; }
std::span<const char* const> texture_group_names() { return kTextureGroup; }

bool locate_sdk_state(CpuContext* ctx) {
  SdkLocations& sdk = gx_of(ctx).sdk;
  sdk.sda_base = zarn_hle_sda_base(ctx);
  // If the base cannot be determined by the lookup, the present value of r13 is used instead. That
  // is right once the guest's start-up code has loaded the register.
  if (!sdk.sda_base) sdk.sda_base = ctx->state.gpr[13];

  // The chain stops at the first failure, so the offsets after it are not filled in; they mean
  // something when the found flag is set. The callback is taken from the second matching lwz,
  // index 1, as the count starts at 0.
  sdk.draw_done_found = sda_offset(ctx, "GXFinishInterruptHandler", kOpLwz, 1, &sdk.draw_done_callback) &&
                        sda_offset(ctx, "GXFinishInterruptHandler", kOpStb, 0, &sdk.draw_done_flag) &&
                        sda_offset(ctx, "GXFinishInterruptHandler", kOpAddi, 0, &sdk.finish_queue);
  sdk.fifo_found = sda_offset(ctx, "GXSetCPUFifo", kOpStw, 0, &sdk.cpu_fifo) &&
                   sda_offset(ctx, "GXSetCPUFifo", kOpLwz, 0, &sdk.gp_fifo);
  // These two flags and the version flag are recorded for their users but do not affect the return
  // value.
  sdk.fifo_init_found = sda_offset(ctx, "__GXFifoInit", kOpStw, 0, &sdk.fifo_init_thread) &&
                        sda_offset(ctx, "__GXFifoInit", kOpStw, 1, &sdk.fifo_init_word);
  sdk.version_found = sda_offset(ctx, "GXInit", kOpLwz, 0, &sdk.version);

  // From here on a failure is noted without returning, so one run prints a message for each
  // missing table instead of stopping at the first.
  bool ok = sdk.draw_done_found && sdk.fifo_found;
  if (!lis_addi(ctx, "GXInit", 24, 32, &sdk.fifo_object)) {
    std::fprintf(stderr, "zarn native GX: GXInit FIFO object not found (unexpected code)\n");
    ok = false;
  }
  // The region table is the exception: its absence is printed but does not make the result false.
  if (!lis_addi(ctx, "GXInit", 1068, 1076, &sdk.tex_region_table))
    std::fprintf(stderr, "zarn native GX: GXInit texture region table not found\n");
  if (!lis_addi(ctx, "GXSetTevOp", 4, 8, &sdk.tev_op_tables)) {
    std::fprintf(stderr, "zarn native GX: GXSetTevOp tables not found\n");
    ok = false;
  }
  if (!lis_addi(ctx, "GXSetTevOrder", 184, 192, &sdk.ras_channel_table)) {
    std::fprintf(stderr, "zarn native GX: GXSetTevOrder table not found\n");
    ok = false;
  }
  // n_set_pixel_fmt reads its PE format codes through this address, so without it the natives must
  // not be installed.
  if (!lis_addi(ctx, "GXSetPixelFmt", 0, 12, &sdk.pixel_format_table)) {
    std::fprintf(stderr, "zarn native GX: GXSetPixelFmt table not found\n");
    ok = false;
  }
  return ok;
}

void register_vertex_natives(CpuContext* ctx) { register_names(ctx, kVertexGroup); }

void register_texture_natives(CpuContext* ctx) {
  SdkLocations& sdk = gx_of(ctx).sdk;
  // Guest addresses of the SDK's two default callbacks, kept in the state and logged below. Both
  // functions are also in the first group and so get natives of their own.
  sdk.default_tex_region_callback = zarn_hle_find_unique(ctx, "__GXDefaultTexRegionCallback", nullptr);
  sdk.default_tlut_region_callback = zarn_hle_find_unique(ctx, "__GXDefaultTlutRegionCallback", nullptr);
  register_names(ctx, kTextureGroup);
  zarn_log(LogKind::native, "native GX: default region callbacks %08X / %08X", sdk.default_tex_region_callback,
           sdk.default_tlut_region_callback);
}

void register_natives(CpuContext* ctx) {
  // Cleared before the early returns below, so a run that stops there leaves an empty report and
  // not that of an earlier one.
  clear_report(ctx);
  uint32_t init_count = 0, begin_count = 0;
  // Exactly one match is required. Two candidates are as unusable as none, since it would be
  // unclear which is the library's function.
  const bool init = zarn_hle_find(ctx, "GXInit", &init_count) && init_count == 1;
  const bool begin = zarn_hle_find(ctx, "GXBegin", &begin_count) && begin_count == 1;
  if (!init || !begin) {
    zarn_log(LogKind::native, "native GX: GX library not recognized (GXInit/GXBegin absent)");
    return;
  }
  // Has to come before the first replacement. Stopping here leaves the guest's own GX functions in
  // place as a whole, rather than a mixture of guest code and natives without their variables.
  if (!locate_sdk_state(ctx)) {
    std::fprintf(stderr,
                 "zarn native GX: ERROR: variables or tables of the SDK GX not found (SDK version not recognized?): "
                 "drawing cannot be replaced\n");
    return;
  }
  SdkLocations& sdk = gx_of(ctx).sdk;
  // Lookups of guest functions whose addresses are stored for later use. A result of 0 is stored
  // like any other value, and just the first two are checked below.
  sdk.init_fifo_base = zarn_hle_find_unique(ctx, "GXInitFifoBase", nullptr);
  sdk.init_gx = zarn_hle_find_unique(ctx, "__GXInitGX", nullptr);
  sdk.register_version = zarn_hle_find_unique(ctx, "OSRegisterVersion", nullptr);
  sdk.set_interrupt_handler = zarn_hle_find_unique(ctx, "__OSSetInterruptHandler", nullptr);
  sdk.init_thread_queue = zarn_hle_find_unique(ctx, "OSInitThreadQueue", nullptr);
  sdk.wakeup_thread = zarn_hle_find_unique(ctx, "OSWakeupThread", nullptr);
  sdk.get_current_thread = zarn_hle_find_unique(ctx, "OSGetCurrentThread", nullptr);
  sdk.mfhid2 = zarn_hle_find_unique(ctx, "PPCMfhid2", nullptr);
  sdk.mtwpar = zarn_hle_find_unique(ctx, "PPCMtwpar", nullptr);
  sdk.mthid2 = zarn_hle_find_unique(ctx, "PPCMthid2", nullptr);
  sdk.cp_interrupt_handler = zarn_hle_find_unique(ctx, "GXCPInterruptHandler", nullptr);
  sdk.token_interrupt_handler = zarn_hle_find_unique(ctx, "GXTokenInterruptHandler", nullptr);
  sdk.finish_interrupt_handler = zarn_hle_find_unique(ctx, "GXFinishInterruptHandler", nullptr);
  sdk.wait_draw_done = zarn_hle_find_unique(ctx, "GXWaitDrawDone", nullptr);
  // A warning and no more: registration goes on without these two functions.
  if (!sdk.init_gx || !sdk.init_fifo_base)
    std::fprintf(stderr, "zarn native GX: __GXInitGX or GXInitFifoBase not found: incomplete initialization\n");

  register_names(ctx, kFirstGroup);
  register_vertex_natives(ctx);
  register_texture_natives(ctx);
  register_draw_cylinder(ctx);
  // Set after the three groups and the cylinder have been registered, so the early returns above
  // leave it unset.
  sdk.installed = true;
  const char* missing = zarn_hle_gx_missing(ctx);
  // The offsets are printed with their sign because they are relative to r13 and may lie on either
  // side of it.
  zarn_log(LogKind::native,
           "native GX: %u functions replaced, missing: %s; DrawDone r13%+d, callback r13%+d, FinishQueue r13%+d, "
           "CPU/GP FIFO r13%+d/%+d, FIFO object %08X",
           zarn_hle_gx_replaced(ctx), *missing ? missing : "none", sdk.draw_done_flag, sdk.draw_done_callback,
           sdk.finish_queue, sdk.cpu_fifo, sdk.gp_fifo, sdk.fifo_object);
}

}  // namespace zarn::gx
