# GXFifoObj* GXInit(void* base, u32 size), in assembly for the shape the runtime reads: the first
# lwz from r13 loads the version string; the lis/addi pair at bytes 24/32 builds the static FIFO
# object, the pair at bytes 1068/1076 the texture region table. Compiled, it does what the SDK's
# does without hardware: FIFO and interrupt set-up, the write-gather pipe enabled, the shadow
# registers at their reset values, the texture and TLUT regions, then __GXInitGX.
        .text
        .globl  GXInit
        .type   GXInit, @function
GXInit:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -48(r1)
        stw     r31, 44(r1)
        stw     r30, 40(r1)
        stw     r29, 36(r1)
        lis     r31, __GXFifoObj@ha
        mr      r30, r3
        addi    r31, r31, __GXFifoObj@l
        mr      r29, r4
        stw     r28, 32(r1)
        stw     r27, 28(r1)
        stw     r26, 24(r1)
        lwz     r3, __GXVersion@sda21(0)
        bl      OSRegisterVersion
        bl      __GXFifoInit
        mr      r3, r31
        mr      r4, r30
        mr      r5, r29
        bl      GXInitFifoBase
        mr      r3, r31
        bl      GXSetCPUFifo
        mr      r3, r31
        bl      GXSetGPFifo
        bl      __GXPEInit
        bl      PPCMfhid2
        mr      r28, r3
        lis     r3, 0x0C00
        ori     r3, r3, 0x8000
        bl      PPCMtwpar
        oris    r3, r28, 0x4000
        bl      PPCMthid2

# Shadow registers at their reset values: TEV stages with their register numbers and no texture
# map, TEV orders, texture coordinate scales.
        lis     r28, __GXTevColorRegs@ha
        addi    r28, r28, __GXTevColorRegs@l
        lis     r27, __GXTevAlphaRegs@ha
        addi    r27, r27, __GXTevAlphaRegs@l
        lis     r26, __GXTexMapOfStage@ha
        addi    r26, r26, __GXTexMapOfStage@l
        li      r11, 0xFF
        .set    stage, 0
        .rept   16
        lis     r0, ((0xC0 + 2 * stage) << 24)@h
        stw     r0, 4 * stage(r28)
        lis     r0, ((0xC1 + 2 * stage) << 24)@h
        stw     r0, 4 * stage(r27)
        stw     r11, 4 * stage(r26)
        .set    stage, stage + 1
        .endr
        lis     r28, __GXTevOrderRegs@ha
        addi    r28, r28, __GXTevOrderRegs@l
        .set    order, 0
        .rept   8
        lis     r0, ((0x28 + order) << 24)@h
        stw     r0, 4 * order(r28)
        .set    order, order + 1
        .endr
        li      r0, 0
        stw     r0, __GXGenMode@sda21(0)
        stw     r0, __GXStageCoordEnable@sda21(0)
        stw     r0, __GXDirtyState@sda21(0)
        stb     r0, __GXVatDirty@sda21(0)
        sth     r0, __GXFlushCount@sda21(0)
        lis     r0, 0x0F00
        ori     r0, r0, 0x00FF
        stw     r0, __GXBpMask@sda21(0)

# The first register words into the pipe: the BP mask around the two clock dividers of the bus
# clock at 0x800000F8, the revision bits, the performance counters off, the TMEM layout.
        lis     r12, 0xCC01
        li      r11, 0x61
        lwz     r10, __GXBpMask@sda21(0)
        stb     r11, -0x8000(r12)
        stw     r10, -0x8000(r12)
        lis     r3, 0x8000
        lwz     r4, 0xF8(r3)
        lis     r5, 1024000@ha
        addi    r5, r5, 1024000@l
        divwu   r6, r4, r5
        oris    r6, r6, 0x6900
        ori     r6, r6, 0x0400
        stb     r11, -0x8000(r12)
        stw     r6, -0x8000(r12)
        stb     r11, -0x8000(r12)
        stw     r10, -0x8000(r12)
        lis     r5, 2112000@ha
        addi    r5, r5, 2112000@l
        divwu   r6, r4, r5
        oris    r6, r6, 0x4600
        ori     r6, r6, 0x0200
        stb     r11, -0x8000(r12)
        stw     r6, -0x8000(r12)
        bl      __GXInitRevisionBits
        li      r3, 0
        bl      __GXSetIndirectMask
        li      r3, 2
        bl      __GXSetTmemConfig

# The rest of the shadow: coordinate scales with their register numbers.
        lis     r28, __GXCoordScaleRegs@ha
        addi    r28, r28, __GXCoordScaleRegs@l
        .set    coord, 0
        .rept   8
        lis     r0, ((0x30 + 2 * coord) << 24)@h
        stw     r0, 8 * coord(r28)
        lis     r0, ((0x31 + 2 * coord) << 24)@h
        stw     r0, 8 * coord + 4(r28)
        .set    coord, coord + 1
        .endr

        .if (. - GXInit) > 1068
        .error "GXInit: the texture region table's lis must be at byte 1068"
        .endif
        .fill   (1068 - (. - GXInit)) / 4, 4, 0x60000000
        lis     r28, __GXTexRegionTable@ha
        lis     r27, __GXTexRegions@ha
        addi    r28, r28, __GXTexRegionTable@l
        addi    r27, r27, __GXTexRegions@l

# Texture regions: set s = index / 8 (set 2 for 32-bit mipmaps), map = index % 8, the even
# address from array 2s of the table and the odd one from array 2s + 1.
        li      r26, 0
1:      mr      r3, r27
        li      r4, 0
        cmpwi   r26, 16
        blt     2f
        li      r4, 1
2:      srwi    r0, r26, 3
        slwi    r0, r0, 6
        rlwinm  r9, r26, 2, 27, 29
        add     r9, r9, r0
        add     r9, r9, r28
        lwz     r5, 0(r9)
        li      r6, 0
        lwz     r7, 32(r9)
        li      r8, 0
        bl      GXInitTexCacheRegion
        addi    r27, r27, 16
        addi    r26, r26, 1
        cmpwi   r26, 24
        blt     1b

# TLUT regions: sixteen of 16 units from 0xC0000, four of 64 units from 0xE0000.
        lis     r27, __GXTlutRegions@ha
        addi    r27, r27, __GXTlutRegions@l
        li      r26, 0
3:      mr      r3, r27
        cmpwi   r26, 16
        bge     4f
        slwi    r4, r26, 13
        addis   r4, r4, 0xC
        li      r5, 16
        b       5f
4:      addi    r4, r26, -16
        slwi    r4, r4, 15
        addis   r4, r4, 0xE
        li      r5, 64
5:      bl      GXInitTlutRegion
        addi    r27, r27, 16
        addi    r26, r26, 1
        cmpwi   r26, 20
        blt     3b

        bl      __GXInitGX
        mr      r3, r31
        lwz     r26, 24(r1)
        lwz     r27, 28(r1)
        lwz     r28, 32(r1)
        lwz     r29, 36(r1)
        lwz     r30, 40(r1)
        lwz     r31, 44(r1)
        lwz     r0, 52(r1)
        addi    r1, r1, 48
        mtlr    r0
        blr
        .size   GXInit, . - GXInit

# TMEM addresses of the texture regions: per set the even halves of maps 0-7, then the odd ones.
        .section .rodata
        .p2align 2
        .globl  __GXTexRegionTable
__GXTexRegionTable:
        .set    map, 0
        .rept   8
        .long   0x00000 + 0x8000 * map
        .set    map, map + 1
        .endr
        .set    map, 0
        .rept   8
        .long   0x80000 + 0x8000 * map
        .set    map, map + 1
        .endr
        .set    map, 0
        .rept   8
        .long   0x00000 + 0x8000 * map
        .set    map, map + 1
        .endr
        .set    map, 0
        .rept   8
        .long   0x80000 + 0x8000 * map
        .set    map, map + 1
        .endr
        .set    map, 0
        .rept   8
        .long   0x00000 + 0x10000 * (map & 3) + 0x40000 * (map >> 2)
        .set    map, map + 1
        .endr
        .set    map, 0
        .rept   8
        .long   0x80000 + 0x10000 * (map & 3) + 0x40000 * (map >> 2)
        .set    map, map + 1
        .endr
        .size   __GXTexRegionTable, . - __GXTexRegionTable

        .section .note.GNU-stack, "", @progbits
