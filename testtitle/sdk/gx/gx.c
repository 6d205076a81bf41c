/* The stand-in GX library's state, FIFO, draw-done, flush and pixel-engine functions. With the
   natives installed only GXInitFifoBase, __GXInitGX, GXWaitDrawDone, GXSetDrawDoneCallback and
   the region initializers run from here; the rest keeps the SDK's shape for recognition and
   writes what the SDK would write to the pipe. */
/* Every function ends in its own blr (no tail calls, no cold blocks moved behind it, nothing
   inlined into a caller's tail): the recognition scan starts functions after a blr. */
#pragma GCC optimize("no-optimize-sibling-calls", "no-reorder-blocks", "no-inline")
#include "gx/gx_internal.h"

/* Keeps the library's shadow state and turns it into bytes on the write-gather pipe. State changes
   set bits in __GXDirtyState; drawing, display lists and flushes first pass through
   __GXSetDirtyState, which sends the changed words and clears the bits. Draw-done works as a
   handshake between a pipe command, a flag and a thread queue, with interrupts held off around the
   flag. The pixel-engine pokes bypass the pipe and write registers directly. __GXInitGX runs
   through the setters to establish the defaults, starting with the texture region callbacks. */
volatile u16* __GXcpReg = (volatile u16*)0xCC000000;
volatile u16* __GXpeReg = (volatile u16*)0xCC001000;

const char* __GXVersion = "<< Tamblin stand-in GX >>";
volatile u8 __GXDrawDone;
GXDrawDoneCallback __GXDrawDoneCB;
OSThreadQueue __GXFinishQueue;
GXFifoObj* __GXCPUFifo;
GXFifoObj* __GXGPFifo;
OSThread* __GXCurrentThread;
u32 __GXOverflowSuspend;
GXFifoObj __GXFifoObj __attribute__((aligned(32)));

/* Zero means nothing is pending, which lets GXBegin, GXFlush and GXCallDisplayList skip the state
   writer with one test. */
u32 __GXDirtyState;
u8 __GXBpSinceXf;
u32 __GXGenMode, __GXBpMask, __GXPeControl, __GXDstAlpha, __GXCpMetric;
u32 __GXPerf0, __GXPerf1;
u32 __GXVcdLo, __GXVcdHi, __GXNormalType;
u8 __GXHasNormals, __GXHasBinormals, __GXVatDirty;
u16 __GXFlushCount, __GXFlushVertexSize;
u32 __GXVatA[8], __GXVatB[8], __GXVatC[8];
u32 __GXTevColorRegs[16], __GXTevAlphaRegs[16], __GXTevOrderRegs[8], __GXTexMapOfStage[16];
u32 __GXStageCoordEnable;
u32 __GXCoordScaleRegs[16];
/* Three sets of eight regions, one region per texture map in each set;
   __GXDefaultTexRegionCallback picks the set. */
GXTexRegion __GXTexRegions[24];
GXTlutRegion __GXTlutRegions[20];
static GXData gx_data;
GXData* __GXData = &gx_data;

/* The FIFO object's fields as this library keeps them. */
typedef struct {
  u8* base;
  u8* top;
  u32 size, hi_watermark, lo_watermark;
  u8* read;
  u8* write;
  s32 count;
  /* With 4-byte pointers the fields above take 32 bytes, so this padding puts the four flag bytes
     at 124 and ends the record at 128, the size of GXFifoObj. A field added above must be taken
     out of the padding. */
  u8 pad[124 - 32];
  u8 bind_cpu, bind_gp, wrap, pad2;
} Fifo;

void GXInitFifoBase(GXFifoObj* fifo, void* base, u32 size) {
  Fifo* f = (Fifo*)fifo;
  f->base = (u8*)base;
  /* Points at the last 32-bit word inside the buffer, not one past its end. */
  f->top = (u8*)base + size - 4;
  f->size = size;
  f->count = 0;
  /* The size must be at least 0x4000 or this unsigned subtraction wraps. For a size of 0x40000 the
     high mark is 0x3C000 and the low mark 0x20000. */
  f->hi_watermark = size - 0x4000;
  /* Half the size, rounded down to a multiple of 32 bytes. */
  f->lo_watermark = (size >> 1) & ~31u;
  f->read = f->write = (u8*)base;
  f->wrap = 0;
}

void GXSetGPFifo(GXFifoObj* fifo) {
  Fifo* f = (Fifo*)fifo;
  __GXGPFifo = fifo;
  f->bind_gp = 1;
  f->bind_cpu = __GXCPUFifo == fifo;
  /* The registers are 16 bits wide, so the address is split: a base of 0x80123400 goes out as
     0x3400 here and 0x8012 next. */
  __GXcpReg[16] = (u16)(u32)f->base;
  __GXcpReg[17] = (u16)((u32)f->base >> 16);
}

GXFifoObj* GXGetCPUFifo(void) { return __GXCPUFifo; }

/* Option 1 is the one acted on; other options are ignored. A nonzero count marks the vertex
   descriptor dirty so it is sent again before the next draw, while zero just turns off the extra
   primitive in GXBegin. */
void GXSetMisc(u32 option, u32 value) {
  if (option == 1) {
    __GXFlushCount = (u16)value;
    if (value) __GXDirtyState |= GX_DIRTY_VCD;
  }
}

void GXFlush(void) {
  int i;
  if (__GXDirtyState) __GXSetDirtyState();
  /* Eight zero words make 32 bytes, the size of one burst of the write-gather pipe, so commands
     written earlier do not stay behind in a partly filled burst. */
  for (i = 0; i < 8; ++i) GX_WRITE_U32(0);
}

void __GXAbort(void) {
  __GXpeReg[12] = 1;  /* reset the pipe's read side */
  __GXpeReg[12] = 0;
}

void GXAbortFrame(void) {
  __GXAbort();
  if (__GXGPFifo) {
    __GXInitRevisionBits();
    /* Dropping the pending bits makes the GXFlush below send padding alone, not state meant for
       the abandoned frame. */
    __GXDirtyState = 0;
    GXFlush();
  }
}

void GXSetDrawDone(void) {
  /* Interrupts stay off until the flag is cleared. Otherwise the finish interrupt could set the
     flag between the command and the clear, the clear would erase it, and GXWaitDrawDone would
     sleep with nothing left to wake it. */
  BOOL enabled = OSDisableInterrupts();
  GX_WRITE_BP(0x45000002);
  GXFlush();
  __GXDrawDone = 0;
  OSRestoreInterrupts(enabled);
}

void GXDrawDone(void) {
  GXSetDrawDone();
  GXWaitDrawDone();
}

/* Written in C: nothing reads its shape. The flag is set by the finish interrupt. */
void GXWaitDrawDone(void) {
  /* Testing the flag and going to sleep must not be split by the finish interrupt, or its wakeup
     would be missed. The loop tests again after each wakeup, so waking for another reason does no
     harm. */
  BOOL enabled = OSDisableInterrupts();
  while (!__GXDrawDone) OSSleepThread(&__GXFinishQueue);
  OSRestoreInterrupts(enabled);
}

GXDrawDoneCallback GXSetDrawDoneCallback(GXDrawDoneCallback callback) {
  GXDrawDoneCallback old = __GXDrawDoneCB;
  BOOL enabled = OSDisableInterrupts();
  __GXDrawDoneCB = callback;
  OSRestoreInterrupts(enabled);
  return old;
}

/* The PE control word again: the pixel engine takes it only after the preceding draws. */
void GXPixModeSync(void) {
  GX_WRITE_BP(__GXPeControl);
  __GXBpSinceXf = 0;
}

void GXSetGPMetric(u32 counter0, u32 counter1) {
  /* The previous selection decides which register is zeroed: 0 to 10 and 34 go to the XF, 11 to 26
     and 27 to 33 to two different BP words. That is why __GXPerf0 is replaced only after these
     tests. */
  if (__GXPerf0 <= 10 || __GXPerf0 == 34) GX_WRITE_XF(0x06, 0);
  else if (__GXPerf0 <= 26) GX_WRITE_BP(0x23000000);
  else if (__GXPerf0 <= 33) GX_WRITE_BP(0x24000000);
  if (__GXPerf1 < 9 || __GXPerf1 == 21) GX_WRITE_BP(0x67000000);
  __GXPerf0 = counter0;
  __GXPerf1 = counter1;
}

void GXClearGPMetric(void) { __GXcpReg[2] = 4; }

void __GXSetDirtyState(void) {
  u32 dirty = __GXDirtyState;
  if (dirty & GX_DIRTY_GEN_MODE) GX_WRITE_BP(__GXGenMode);
  if (dirty & GX_DIRTY_VCD) __GXSetVCD();
  if (dirty & GX_DIRTY_VAT) __GXSetVAT();
  /* One call covers both causes, so changing the descriptor and the formats together does not
     repeat the calculation. */
  if (dirty & (GX_DIRTY_VCD | GX_DIRTY_VAT)) __GXCalculateVLim();
  __GXDirtyState = 0;
}

void __GXSendFlushPrim(void) {
  u32 i, bytes = (u32)__GXFlushVertexSize * __GXFlushCount;
  GX_WRITE_U8(0x98);
  GX_WRITE_U16(__GXFlushCount);
  /* Vertex size times count should be a multiple of four, since the loop sends whole words. Eight
     vertices of 12 bytes give 96 bytes, or 24 words. */
  for (i = 0; i < bytes; i += 4) GX_WRITE_U32(0);
}

/* Pending state goes first because the pipe is read in order and these vertices depend on it. The
   header must come last: the caller's vertex data follows it directly, so nothing else may be
   written in between. */
void GXBegin(u32 primitive, u32 format, u16 count) {
  if (__GXDirtyState) __GXSetDirtyState();
  if (__GXFlushCount) __GXSendFlushPrim();
  GX_WRITE_U8(primitive | format);
  GX_WRITE_U16(count);
}

void GXCallDisplayList(const void* list, u32 size) {
  /* State must reach the pipe ahead of the call command, since the list's draws start as soon as
     it is read. */
  if (__GXDirtyState) __GXSetDirtyState();
  GX_WRITE_U8(0x40);
  GX_WRITE_U32((u32)list);
  GX_WRITE_U32(size);
}

void GXInvalidateVtxCache(void) { GX_WRITE_U8(0x48); }

/* Pixel-engine pokes: straight to the PE registers. */
void GXPokeAlphaMode(u32 func, u8 threshold) { __GXpeReg[3] = (u16)(func << 8 | threshold); }
void GXPokeAlphaRead(u32 mode) { __GXpeReg[4] = (u16)((mode & 3) | 4); }
void GXPokeAlphaUpdate(BOOL update) { __GXpeReg[1] = (u16)((__GXpeReg[1] & ~0x10) | (update & 1) << 4); }
void GXPokeBlendMode(u32 type, u32 src, u32 dst, u32 op) {
  /* The mask 0x1C preserves bits 2 to 4, which belong to GXPokeDither, GXPokeColorUpdate and
     GXPokeAlphaUpdate. Factors and op are not masked, so src and dst must stay below 8. Type 1
     with src 4, dst 5 and op 0 adds 0x4A1. */
  __GXpeReg[1] = (u16)((__GXpeReg[1] & 0x1C) | (type == 1) | (type == 2) << 1 | (type == 3) << 11 | dst << 5 |
                       src << 8 | op << 12);
}
void GXPokeColorUpdate(BOOL update) { __GXpeReg[1] = (u16)((__GXpeReg[1] & ~0x8) | (update & 1) << 3); }
void GXPokeDstAlpha(BOOL enable, u8 alpha) { __GXpeReg[2] = (u16)(alpha | (enable & 1) << 8); }
void GXPokeDither(BOOL dither) { __GXpeReg[1] = (u16)((__GXpeReg[1] & ~0x4) | (dither & 1) << 2); }
void GXPokeZMode(BOOL compare, u32 func, BOOL update) {
  /* TRUE, 3, TRUE gives 1 | 6 | 16, or 0x17. The whole register is replaced, unlike the pokes that
     share register 1. */
  __GXpeReg[0] = (u16)((compare & 1) | (func & 7) << 1 | (update & 1) << 4);
}

/* FIFO and interrupt internals. */
void GXCPInterruptHandler(s16 interrupt, OSContext* context) {
  u16 status = __GXcpReg[0];
  if (status & 2) __GXOverflowSuspend = 1;
  /* Tested second, so when both status bits are set the suspend flag ends up 0. */
  if (status & 1) __GXOverflowSuspend = 0;
  __GXcpReg[2] = (u16)(__GXcpReg[2] & ~3);
}

void GXTokenInterruptHandler(s16 interrupt, OSContext* context) {
  u16 token = __GXpeReg[7];
  __GXpeReg[5] = (u16)(__GXpeReg[5] | 4);
  __GXPerf1 = token;
}

void __GXPEInit(void) {
  __OSSetInterruptHandler(18, GXTokenInterruptHandler);
  __OSSetInterruptHandler(19, GXFinishInterruptHandler);
  /* The handlers and this queue must be ready before the interrupts are unmasked below, because
     one already pending can arrive immediately. */
  OSInitThreadQueue(&__GXFinishQueue);
  __OSUnmaskInterrupts(0x2000);
  __OSUnmaskInterrupts(0x1000);
  __GXpeReg[5] = 0xF;
}

void __GXFifoReadEnable(void) { __GXcpReg[1] = (u16)(__GXcpReg[1] | 1); }
void __GXFifoReadDisable(void) { __GXcpReg[1] = (u16)(__GXcpReg[1] & ~1); }
void __GXFifoLink(u8 link) { __GXcpReg[1] = (u16)((__GXcpReg[1] & ~0x10) | (link ? 0x10 : 0)); }
void __GXWriteFifoIntEnable(u8 high, u8 low) {
  /* The high flag lands in bit 2 and the low flag in bit 3; the other control bits are kept. */
  __GXcpReg[1] = (u16)((__GXcpReg[1] & ~0xC) | (high & 1) << 2 | (low & 1) << 3);
}
void __GXWriteFifoIntReset(u8 high, u8 low) { __GXcpReg[2] = (u16)((high & 1) | (low & 1) << 1); }
void __GXCleanGPFifo(void) {
  Fifo* f = (Fifo*)__GXGPFifo;
  if (!f) return;
  /* Only the record is rewound; no register is written here. */
  f->read = f->write = f->base;
  f->count = 0;
}
BOOL __GXShutdown(BOOL final) {
  __GXcpReg[1] = 0;
  return final ? TRUE : __GXDrawDone;
}

/* The default region callbacks: which TMEM region a texture of a format uses. */
GXTexRegion* __GXDefaultTexRegionCallback(GXTexObj* obj, u32 map) {
  u32 format = obj->format, mipmap = obj->flags & 1;
  u32 set;
  if (format == 6) set = mipmap ? 2 : 1;
  else if (format == 8 || format == 9 || format == 10) set = 0;
  else set = mipmap ? 1 : 0;
  /* Masking the map keeps the index within the 24 regions: set 2 with map 7 is 23. A mipmapped
     format 6 texture on map 3 gets region 19. */
  return &__GXTexRegions[set * 8 + (map & 7)];
}

GXTlutRegion* __GXDefaultTlutRegionCallback(u32 name) { return name < 20 ? &__GXTlutRegions[name] : NULL; }

void GXInitTexCacheRegion(GXTexRegion* region, BOOL mipmap32, u32 even, u32 even_size, u32 odd, u32 odd_size) {
  u32 e = even_size <= 2 ? even_size + 3 : 0;
  /* Odd sizes 0 to 2 map to 3 to 5 as for the even bank, 3 maps to 0, and larger values copy the
     even bank's code. */
  u32 o = odd_size == 0 ? 3 : odd_size == 1 ? 4 : odd_size == 2 ? 5 : odd_size == 3 ? 0 : e;
  /* The size code is stored twice, above a 15-bit address in 32-byte units. Address 0x80000 with
     size 0 gives 0xC0000 | 0x18000 | 0x4000, or 0xDC000. */
  region->even = e << 18 | e << 15 | ((even >> 5) & 0x7FFF);
  region->odd = o << 18 | o << 15 | ((odd >> 5) & 0x7FFF);
  region->mipmap32 = (u8)mipmap32;
  region->cached = 1;
}

void GXInitTlutRegion(GXTlutRegion* region, u32 address, u32 size) {
  /* The address is kept in 512-byte units and ten bits, so it repeats every 0x80000 bytes. Address
     0xC0000 with size 16 gives 0x65004200. */
  region->load = 0x65000000u | ((size << 10) & 0x1FFFFF) | ((address >> 9) & 0x3FF);
  region->tlut = 0;
}

void __GXSetTmemConfig(u32 layout) {
  static const u32 small[16] = {0x8C0D8000, 0x900DC000, 0x8D0D8400, 0x910DC400, 0x8E0D8800, 0x920DC800,
                                0x8F0D8C00, 0x930DCC00, 0xAC0D9000, 0xB00DD000, 0xAD0D9400, 0xB10DD400,
                                0xAE0D9800, 0xB20DD800, 0xAF0D9C00, 0xB30DDC00};
  static const u32 large[16] = {0x8C0D8000, 0x900DC000, 0x8D0D8800, 0x910DC800, 0x8E0D9000, 0x920DD000,
                                0x8F0D9800, 0x930DD800, 0xAC0DA000, 0xB00DE000, 0xAD0DA800, 0xB10DE800,
                                0xAE0DB000, 0xB20DF000, 0xAF0DB800, 0xB30DF800};
  static const u32 large2[4] = {0xB00DC400, 0xB10DCC00, 0xB20DD400, 0xB30DDC00};
  u32 i;
  for (i = 0; i < 16; ++i) {
    u32 word = layout == 1 || layout == 2 ? large[i] : small[i];
    /* Layout 2 replaces just the odd entries from 9 to 15, which select large2[0] to large2[3];
       the rest come from the large table. */
    if (layout == 2 && i >= 8 && (i & 1)) word = large2[(i - 8) >> 1];
    GX_WRITE_BP(word);
  }
}

void __GXSetIndirectMask(u32 mask) {
  /* Only the low byte changes, because the upper bits of the shadow word, register number
     included, must survive for later writes. */
  __GXBpMask = (__GXBpMask & ~0xFFu) | (mask & 0xFF);
  GX_WRITE_BP(__GXBpMask);
}

void __GXFlushTextureState(void) { GX_WRITE_BP(__GXBpMask); }

void __GXInitRevisionBits(void) {
  u32 i;
  for (i = 0; i < 8; ++i) {
    /* The bits are set in the shadow words, not just sent, so code that later edits and resends
       those words keeps them. */
    __GXVatA[i] |= 0x40000000u;
    __GXVatB[i] |= 0x80000000u;
    GX_WRITE_CP(0x80 + i, __GXVatB[i]);
  }
  GX_WRITE_XF(0x00, 0x3F);
  GX_WRITE_XF(0x12, 1);
  GX_WRITE_BP(0x5800000F);
}

/* What the SDK sets up after GXInit: the default state of every part of the pipeline. The
   natives see each call. */
void __GXInitGX(void) {
  static const GXColor black = {0, 0, 0, 0}, white = {255, 255, 255, 255};
  u32 format, stage, coord;
  GXSetTexRegionCallback(__GXDefaultTexRegionCallback);
  GXSetTlutRegionCallback(__GXDefaultTlutRegionCallback);
  GXClearVtxDesc();
  GXInvalidateVtxCache();
  for (format = GX_VTXFMT0; format <= GX_VTXFMT7; ++format) {
    GXSetVtxAttrFmt(format, GX_VA_POS, GX_POS_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(format, GX_VA_NRM, GX_NRM_XYZ, GX_F32, 0);
    GXSetVtxAttrFmt(format, GX_VA_CLR0, GX_CLR_RGBA, GX_RGBA8, 0);
    GXSetVtxAttrFmt(format, GX_VA_TEX0, GX_TEX_ST, GX_F32, 0);
  }
  GXSetLineWidth(6, 0);
  GXSetPointSize(6, 0);
  GXEnableTexOffsets(0, FALSE, FALSE);
  for (coord = 0; coord < 8; ++coord) GXSetTexCoordGen2(coord, 1, 4 + coord, 60, FALSE, 125);
  GXSetNumTexGens(1);
  GXSetCurrentMtx(0);
  GXSetCullMode(2);
  GXSetClipMode(0);
  GXSetCoPlanar(FALSE);
  GXSetNumChans(0);
  GXSetChanCtrl(4, FALSE, 0, 1, 0, 0, 2);
  GXSetChanAmbColor(4, black);
  GXSetChanMatColor(4, white);
  GXSetNumIndStages(0);
  for (stage = 0; stage < 16; ++stage) {
    /* The first eight stages each use the coordinate and map of their own number; stages 8 to 15
       get 0xFF for both. */
    GXSetTevOrder(stage, stage < 8 ? stage : 0xFF, stage < 8 ? stage : 0xFF, 4);
    GXSetTevKColorSel(stage, 6);
    GXSetTevKAlphaSel(stage, 0);
    GXSetTevSwapMode(stage, 0, 0);
    GXSetTevOp(stage, 4);
  }
  GXSetNumTevStages(1);
  GXSetTevSwapModeTable(0, 0, 1, 2, 3);
  GXSetAlphaCompare(7, 0, 0, 7, 0);
  GXSetZTexture(0, 0x11, 0);
  GXSetFog(0, 0.0f, 1.0f, 0.1f, 1.0f, black);
  GXSetBlendMode(0, 4, 5, 0);
  GXSetColorUpdate(TRUE);
  GXSetAlphaUpdate(TRUE);
  GXSetZMode(TRUE, 3, TRUE);
  GXSetZCompLoc(TRUE);
  GXSetDither(TRUE);
  GXSetDstAlpha(FALSE, 0);
  GXSetPixelFmt(0, 0);
  GXSetFieldMask(TRUE, TRUE);
  GXSetFieldMode(FALSE, FALSE);
  GXSetDispCopySrc(0, 0, 640, 480);
  GXSetDispCopyDst(640, 480);
  /* Has to follow GXSetDispCopySrc, since the scale call computes its line count from the height
     stored there. */
  GXSetDispCopyYScale(1.0f);
  GXSetCopyClamp(3);
  GXSetDispCopyGamma(0);
  GXSetDispCopyFrame2Field(0);
  GXClearBoundingBox();
  GXPokeColorUpdate(TRUE);
  GXSetGPMetric(GX_PERF0_NONE, GX_PERF1_NONE);
  GXClearGPMetric();
  GXPixModeSync();
}
