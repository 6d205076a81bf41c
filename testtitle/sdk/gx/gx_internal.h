/* The stand-in GX library's own state and its writes to the pipe. Small variables live in small
   data (r13-relative), where the runtime's locators find them from the shaped functions. */
#ifndef SDK_GX_INTERNAL_H
#define SDK_GX_INTERNAL_H
#include "gx/gx.h"
#include "thread/thread.h"

#define GX_WRITE_U8(v) (GXWGFifo.u8 = (u8)(v))
#define GX_WRITE_U16(v) (GXWGFifo.u16 = (u16)(v))
#define GX_WRITE_U32(v) (GXWGFifo.u32 = (u32)(v))
#define GX_WRITE_F32(v) (GXWGFifo.f32 = (f32)(v))
#define GX_WRITE_BP(word) (GX_WRITE_U8(0x61), GX_WRITE_U32(word))
#define GX_WRITE_CP(reg, value) (GX_WRITE_U8(0x08), GX_WRITE_U8(reg), GX_WRITE_U32(value))
#define GX_WRITE_XF(reg, value) (GX_WRITE_U8(0x10), GX_WRITE_U32(0x1000u | (reg)), GX_WRITE_U32(value))

/* Dirty bits of __GXDirtyState, as the natives keep them. */
#define GX_DIRTY_SU_REGS 1u
#define GX_DIRTY_GEN_MODE 4u
#define GX_DIRTY_VCD 8u
#define GX_DIRTY_VAT 0x10u

/* Hardware register blocks (never touched while the natives own the library). */
extern volatile u16* __GXcpReg;
extern volatile u16* __GXpeReg;

extern const char* __GXVersion;
extern volatile u8 __GXDrawDone;
extern GXDrawDoneCallback __GXDrawDoneCB;
extern OSThreadQueue __GXFinishQueue;
extern GXFifoObj* __GXCPUFifo;
extern GXFifoObj* __GXGPFifo;
extern OSThread* __GXCurrentThread;
extern u32 __GXOverflowSuspend;
extern GXFifoObj __GXFifoObj;

extern u32 __GXDirtyState;
extern u8 __GXBpSinceXf;
extern u32 __GXGenMode, __GXBpMask, __GXPeControl, __GXDstAlpha, __GXCpMetric;
extern u32 __GXPerf0, __GXPerf1;
extern u32 __GXVcdLo, __GXVcdHi, __GXNormalType;
extern u8 __GXHasNormals, __GXHasBinormals, __GXVatDirty;
extern u16 __GXFlushCount, __GXFlushVertexSize;
extern u32 __GXVatA[8], __GXVatB[8], __GXVatC[8];
extern u32 __GXTevColorRegs[16], __GXTevAlphaRegs[16], __GXTevOrderRegs[8], __GXTexMapOfStage[16];
extern u32 __GXStageCoordEnable;
extern u32 __GXCoordScaleRegs[16];
extern GXTexRegion __GXTexRegions[24];
extern GXTlutRegion __GXTlutRegions[20];

/* The rest of the library's shadow registers, reached through one pointer as the SDK does. */
typedef struct {
  u32 lp_size, scissor_tl, scissor_br, blend_mode, z_mode, dst_alpha;
  u32 ksel[8], ind_scale[2];
  u32 mat_idx_a, mat_idx_b, amb_color[2], mat_color[2];
  u32 proj_type;
  f32 projection[6], viewport[6], z_scale, z_offset;
  u32 disp_copy[4], tex_copy[4];  /* source, size, stride, control */
  u8 tex_copy_depth, pad[3];
  GXTexRegionCallback tex_region_callback;
  GXTlutRegionCallback tlut_region_callback;
  u32 tex_image[8], tex_mode[8];
} GXData;
extern GXData* __GXData;

void __GXSetDirtyState(void);
void __GXSendFlushPrim(void);
void __GXSetVCD(void);
void __GXSetVAT(void);
void __GXCalculateVLim(void);
void __GXInitRevisionBits(void);
void __GXSetTmemConfig(u32 layout);
void __GXSetIndirectMask(u32 mask);
void __GXFlushTextureState(void);
void __GXFifoInit(void);
void __GXPEInit(void);
void __SetSURegs(u32 map, u32 coord);
GXTexRegion* __GXDefaultTexRegionCallback(GXTexObj* obj, u32 map);
GXTlutRegion* __GXDefaultTlutRegionCallback(u32 name);
void GXCPInterruptHandler(s16 interrupt, OSContext* context);
void GXTokenInterruptHandler(s16 interrupt, OSContext* context);
void GXFinishInterruptHandler(s16 interrupt, OSContext* context);
void GXSetTevOp(u32 stage, u32 mode);
void GXSetTevOrder(u32 stage, u32 coord, u32 map, u32 color);
void GXSetPixelFmt(u32 pixel_format, u32 z_format);
/* OS interrupt functions (thread/interrupt.c). */
typedef void (*GXInterruptHandler)(s16 interrupt, OSContext* context);
GXInterruptHandler __OSSetInterruptHandler(s16 interrupt, GXInterruptHandler handler);
u32 __OSUnmaskInterrupts(u32 mask);

u32 PPCMfhid2(void);
void PPCMthid2(u32 value);
void PPCMtwpar(u32 value);

#endif
