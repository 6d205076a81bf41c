# GX functions whose instruction shapes the runtime's locators read, in assembly so that the
# compiler cannot reorder them:
#   GXFinishInterruptHandler  stb to r13 first: the DrawDone flag; second lwz from r13: the
#                             DrawDone callback; first addi from r13: the finish queue
#   GXSetCPUFifo              first stw to r13: the CPU FIFO; first lwz from r13: the GP FIFO
#   __GXFifoInit              first two stw to r13: the current thread, the overflow flag
#   GXSetTevOp                lis/addi at bytes 4/8: the TEV operation tables
#   GXSetTevOrder             lis/addi at bytes 184/192: the rasterized channel table
#   GXSetPixelFmt             lis/addi at bytes 0/12: the pixel format table
        .text

# void GXFinishInterruptHandler(s16 interrupt, OSContext* context)
        .globl  GXFinishInterruptHandler
        .type   GXFinishInterruptHandler, @function
GXFinishInterruptHandler:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -744(r1)
        stw     r31, 740(r1)
        mr      r31, r4
        lwz     r5, __GXpeReg@sda21(0)
        lhz     r0, 10(r5)
        ori     r0, r0, 8
        sth     r0, 10(r5)
        li      r0, 1
        stb     r0, __GXDrawDone@sda21(0)
        lwz     r12, __GXDrawDoneCB@sda21(0)
        cmpwi   r12, 0
        beq     1f
        addi    r3, r1, 16
        bl      OSClearContext
        addi    r3, r1, 16
        bl      OSSetCurrentContext
        lwz     r12, __GXDrawDoneCB@sda21(0)
        mtctr   r12
        bctrl
        addi    r3, r1, 16
        bl      OSClearContext
        mr      r3, r31
        bl      OSSetCurrentContext
1:      addi    r3, r13, __GXFinishQueue@sda21
        bl      OSWakeupThread
        lwz     r0, 748(r1)
        lwz     r31, 740(r1)
        addi    r1, r1, 744
        mtlr    r0
        blr
        .size   GXFinishInterruptHandler, . - GXFinishInterruptHandler

# void GXSetCPUFifo(GXFifoObj* fifo): the object records whether the GP reads the same FIFO.
        .globl  GXSetCPUFifo
        .type   GXSetCPUFifo, @function
GXSetCPUFifo:
        stw     r3, __GXCPUFifo@sda21(0)
        lwz     r0, __GXGPFifo@sda21(0)
        li      r4, 1
        stb     r4, 124(r3)
        li      r4, 0
        cmplw   r0, r3
        bne     1f
        li      r4, 1
1:      stb     r4, 125(r3)
        blr
        .size   GXSetCPUFifo, . - GXSetCPUFifo

# void __GXFifoInit(void)
        .globl  __GXFifoInit
        .type   __GXFifoInit, @function
__GXFifoInit:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        li      r3, 17
        lis     r4, GXCPInterruptHandler@ha
        addi    r4, r4, GXCPInterruptHandler@l
        bl      __OSSetInterruptHandler
        li      r3, 0x4000
        bl      __OSUnmaskInterrupts
        bl      OSGetCurrentThread
        stw     r3, __GXCurrentThread@sda21(0)
        li      r0, 0
        stw     r0, __GXOverflowSuspend@sda21(0)
        stw     r0, __GXCPUFifo@sda21(0)
        stw     r0, __GXGPFifo@sda21(0)
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   __GXFifoInit, . - __GXFifoInit

# void GXSetTevOp(u32 stage, u32 mode): the stage's colour and alpha words from the tables (stage
# 0 has its own: there is no previous stage to pass on); the alpha word keeps its swap fields.
        .globl  GXSetTevOp
        .type   GXSetTevOp, @function
GXSetTevOp:
        slwi    r4, r4, 2
        lis     r5, __GXTevOpTables@ha
        addi    r5, r5, __GXTevOpTables@l
        clrlwi  r3, r3, 28
        cmpwi   r3, 0
        beq     1f
        addi    r5, r5, 20
1:      lwzx    r6, r5, r4
        addi    r5, r5, 40
        lwzx    r7, r5, r4
        slwi    r8, r3, 2
        slwi    r10, r3, 1
        addi    r10, r10, 0xC0
        rlwimi  r6, r10, 24, 0, 7
        lis     r9, __GXTevColorRegs@ha
        addi    r9, r9, __GXTevColorRegs@l
        stwx    r6, r9, r8
        lis     r9, __GXTevAlphaRegs@ha
        addi    r9, r9, __GXTevAlphaRegs@l
        lwzx    r11, r9, r8
        rlwimi  r7, r11, 0, 28, 31
        addi    r10, r10, 1
        rlwimi  r7, r10, 24, 0, 7
        stwx    r7, r9, r8
        lis     r12, 0xCC01
        li      r0, 0x61
        stb     r0, -0x8000(r12)
        stw     r6, -0x8000(r12)
        stb     r0, -0x8000(r12)
        stw     r7, -0x8000(r12)
        blr
        .size   GXSetTevOp, . - GXSetTevOp

# void GXSetTevOrder(u32 stage, u32 coord, u32 map, u32 color)
        .globl  GXSetTevOrder
        .type   GXSetTevOrder, @function
GXSetTevOrder:
        clrlwi  r3, r3, 28
        lis     r7, __GXTexMapOfStage@ha
        addi    r7, r7, __GXTexMapOfStage@l
        slwi    r8, r3, 2
        stwx    r5, r7, r8
        rlwinm  r9, r5, 0, 24, 22        # map without the texturing-off bit 0x100
        li      r10, 0
        cmplwi  r9, 8
        bge     1f
        mr      r10, r9
1:      li      r11, 1
        cmplwi  r5, 0xFF
        beq     2f
        andi.   r0, r5, 0x100
        beq     3f
2:      li      r11, 0
3:      lwz     r12, __GXStageCoordEnable@sda21(0)
        li      r0, 1
        slw     r0, r0, r3
        cmplwi  r4, 8
        blt     4f
        andc    r12, r12, r0
        li      r4, 0
        b       5f
4:      or      r12, r12, r0
5:      stw     r12, __GXStageCoordEnable@sda21(0)
        clrlwi  r4, r4, 29
        lis     r7, __GXTevOrderRegs@ha
        addi    r7, r7, __GXTevOrderRegs@l
        rlwinm  r8, r3, 1, 27, 29
        add     r7, r7, r8
        lwz     r8, 0(r7)
        lwz     r9, __GXDirtyState@sda21(0)
        ori     r9, r9, 1
        stw     r9, __GXDirtyState@sda21(0)
        slwi    r0, r4, 3
        or      r9, r10, r0
        slwi    r0, r11, 6
        or      r9, r9, r0
        li      r0, 7
        clrlwi  r6, r6, 24
        cmplwi  r6, 0xFF
        beq     6f
        cmplwi  r6, 8
        bgt     6f
        slwi    r6, r6, 2
        .if (. - GXSetTevOrder) != 184
        .error "GXSetTevOrder: the channel table's lis must be at byte 184"
        .endif
        lis     r12, __GXRasChanTable@ha
        nop
        addi    r12, r12, __GXRasChanTable@l
        lwzx    r0, r12, r6
        clrlwi  r0, r0, 29
6:      slwi    r0, r0, 7
        or      r9, r9, r0
        andi.   r0, r3, 1
        beq     7f
        slwi    r9, r9, 12
        rlwinm  r8, r8, 0, 20, 9
        b       8f
7:      rlwinm  r8, r8, 0, 0, 21
8:      or      r8, r8, r9
        stw     r8, 0(r7)
        lis     r12, 0xCC01
        li      r0, 0x61
        stb     r0, -0x8000(r12)
        stw     r8, -0x8000(r12)
        blr
        .size   GXSetTevOrder, . - GXSetTevOrder

# void GXSetPixelFmt(u32 pixel_format, u32 z_format)
        .globl  GXSetPixelFmt
        .type   GXSetPixelFmt, @function
GXSetPixelFmt:
        lis     r5, __GXPixelFormatTable@ha
        lwz     r6, __GXPeControl@sda21(0)
        slwi    r7, r3, 2
        addi    r5, r5, __GXPixelFormatTable@l
        lwzx    r8, r5, r7
        rlwinm  r9, r6, 0, 0, 25
        rlwimi  r9, r8, 0, 29, 31
        rlwimi  r9, r4, 3, 26, 28
        cmplw   r9, r6
        beq     1f
        stw     r9, __GXPeControl@sda21(0)
        lis     r12, 0xCC01
        li      r0, 0x61
        stb     r0, -0x8000(r12)
        stw     r9, -0x8000(r12)
        lwz     r10, __GXGenMode@sda21(0)
        li      r11, 0
        cmpwi   r3, 2
        bne     2f
        li      r11, 1
2:      rlwimi  r10, r11, 9, 22, 22
        stw     r10, __GXGenMode@sda21(0)
        lwz     r11, __GXDirtyState@sda21(0)
        ori     r11, r11, 4
        stw     r11, __GXDirtyState@sda21(0)
1:      cmpwi   r8, 4
        bne     3f
        lwz     r10, __GXDstAlpha@sda21(0)
        lis     r0, 0xFF
        ori     r0, r0, 0xF9FF
        and     r10, r10, r0
        rlwimi  r10, r3, 9, 21, 22
        oris    r10, r10, 0x4200
        stw     r10, __GXDstAlpha@sda21(0)
        lis     r12, 0xCC01
        li      r0, 0x61
        stb     r0, -0x8000(r12)
        stw     r10, -0x8000(r12)
3:      blr
        .size   GXSetPixelFmt, . - GXSetPixelFmt

# The tables the three functions above read.
        .section .rodata
        .p2align 2
        .globl  __GXTevOpTables
# Colour words for stage 0 and for the other stages, then alpha words, each by mode: modulate,
# decal, blend, replace, pass colour.
__GXTevOpTables:
        .long   0x0008F8AF, 0x0008A89F, 0x0008AC8F, 0x0008FFF8, 0x0008FFFA
        .long   0x0008F80F, 0x0008089F, 0x00080C8F, 0x0008FFF8, 0x0008FFF0
        .long   0x0008F2F0, 0x0008FFD0, 0x0008F2F0, 0x0008FFC0, 0x0008FFD0
        .long   0x0008F070, 0x0008FF80, 0x0008F070, 0x0008FFC0, 0x0008FF80
        .size   __GXTevOpTables, . - __GXTevOpTables
        .globl  __GXRasChanTable
# Colour channel by GXChannelID: colour 0, colour 1, alpha 0, alpha 1, colour 0 alpha 0,
# colour 1 alpha 1, zero, bump, normalized bump.
__GXRasChanTable:
        .long   0, 1, 0, 1, 0, 1, 7, 5, 6
        .size   __GXRasChanTable, . - __GXRasChanTable
        .globl  __GXPixelFormatTable
__GXPixelFormatTable:
        .long   0, 1, 2, 3, 4, 4, 4, 5
        .size   __GXPixelFormatTable, . - __GXPixelFormatTable

        .section .note.GNU-stack, "", @progbits
