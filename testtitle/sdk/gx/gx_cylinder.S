# void GXDrawCylinder(u8 edges): a unit cylinder around z from z = -1 to z = 1, a triangle
# strip for the side and a triangle fan for each cap, every vertex a position and a normal of
# three floats stored to the write-gather pipe. The vertex descriptors and format 3 are saved
# before and restored after. In assembly for the shape the runtime's native checks word for
# word: the instructions below sit at the byte offsets of the SDK's compiled function (marked
# with `at`; nops fill the gaps), the constants are r2-relative, and the frame is the
# compiler's: 968 bytes, f31-f26 and r24-r31 saved at its top, the angle conversion words at
# frame + 872, the array x of 100 floats at + 468 and y at + 68. At most 99 edges fit them.
        .text

# Fails the assembly unless the next instruction is at byte `offset` of GXDrawCylinder.
        .macro  at offset
        .if     (. - GXDrawCylinder) != \offset
        .error  "GXDrawCylinder: instruction out of place"
        .endif
        .endm

# nops up to byte `offset`.
        .macro  pad_to offset
        .rept   (\offset - (. - GXDrawCylinder)) / 4
        nop
        .endr
        at      \offset
        .endm

# One vertex: position (x, y, z) then normal (a, b, c), stored through r26 (the pipe).
        .macro  vertex x, y, z, a, b, c
        stfs    \x, -0x8000(r26)
        stfs    \y, -0x8000(r26)
        stfs    \z, -0x8000(r26)
        stfs    \a, -0x8000(r26)
        stfs    \b, -0x8000(r26)
        stfs    \c, -0x8000(r26)
        .endm

        .globl  GXDrawCylinder
        .type   GXDrawCylinder, @function
GXDrawCylinder:
        mflr    r0
        lis     r4, __GXCylinderSave@ha
        stw     r0, 4(r1)
        stwu    r1, -968(r1)
        stfd    f31, 960(r1)
        stfd    f30, 952(r1)
        stfd    f29, 944(r1)
        stfd    f28, 936(r1)
        stfd    f27, 928(r1)
        stfd    f26, 920(r1)
        stmw    r24, 888(r1)
        at      44
        addi    r31, r4, __GXCylinderSave@l
        clrlwi  r30, r3, 24                     # n
        mr      r3, r31
        at      56
        lfs     f0, cylinder_top@sda21(0)
        fneg    f31, f0                         # bottom
        bl      GXGetVtxDescv
        li      r3, 3
        at      72
        addi    r4, r31, 256
        bl      GXGetVtxAttrFmtv
        bl      GXClearVtxDesc
        li      r3, 9                           # position direct
        li      r4, 1
        at      92
        bl      GXSetVtxDesc
        li      r3, 10                          # normal direct
        li      r4, 1
        bl      GXSetVtxDesc
        li      r3, 3                           # format 3: position xyz f32
        li      r4, 9
        li      r5, 1
        li      r6, 4
        li      r7, 0
        at      128
        bl      GXSetVtxAttrFmt
        li      r3, 3                           # normal xyz f32
        li      r4, 10
        li      r5, 0
        li      r6, 4
        li      r7, 0
        at      152
        bl      GXSetVtxAttrFmt
        li      r29, 0                          # i
        at      160
        lfs     f27, cylinder_angle_scale@sda21(0)
        addi    r28, r1, 468                    # x
        lfs     f28, cylinder_angle_step@sda21(0)
        lfd     f29, cylinder_signed_bias@sda21(0)
        addi    r27, r1, 68                     # y
        at      180
        lfd     f30, cylinder_unsigned_bias@sda21(0)
        lis     r26, 0x4330

# for i = 0..n: a = scale * (step * i) / n; x[i] = cosf(a), y[i] = sinf(a)
1:      stw     r30, 876(r1)
        xoris   r0, r29, 0x8000
        stw     r0, 884(r1)
        stw     r26, 880(r1)
        stw     r26, 872(r1)
        lfd     f0, 880(r1)
        fsubs   f1, f0, f29
        lfd     f0, 872(r1)
        fmuls   f1, f28, f1
        fsubs   f0, f0, f30
        fmuls   f1, f27, f1
        fdivs   f26, f1, f0
        slwi    r25, r29, 2
        add     r24, r28, r25
        add     r25, r27, r25
        fmr     f1, f26
        addi    r29, r29, 1
        at      256
        bl      cosf
        stfs    f1, 0(r24)
        fmr     f1, f26
        at      268
        bl      sinf
        stfs    f1, 0(r25)
        cmplw   r29, r30
        ble     1b

# The side: GXBegin(GX_TRIANGLESTRIP, 3, 2n + 2), for each edge its bottom then its top.
        li      r3, 0x98
        li      r4, 3
        addi    r5, r30, 1
        slwi    r5, r5, 1
        clrlwi  r5, r5, 16
        lis     r26, 0xCC01                     # the pipe at -0x8000
        li      r29, 0
        at      312
        bl      GXBegin
        mr      r24, r28
        at      320
        lfs     f1, cylinder_zero@sda21(0)
        lfs     f0, cylinder_top@sda21(0)
        mr      r25, r27
2:      lfs     f2, 0(r24)
        lfs     f3, 0(r25)
        vertex  f2, f3, f31, f2, f3, f1
        vertex  f2, f3, f0, f2, f3, f1
        addi    r24, r24, 4
        addi    r25, r25, 4
        addi    r29, r29, 1
        cmplw   r29, r30
        ble     2b
        li      r3, 0xA0                        # the top: GXBegin(GX_TRIANGLEFAN, 3, n + 2)
        li      r4, 3
        addi    r5, r30, 2
        clrlwi  r5, r5, 16
        li      r29, 0
        pad_to  688
        bl      GXBegin
        lfs     f2, cylinder_zero@sda21(0)
        mr      r24, r28
        at      700
        lfs     f1, cylinder_top@sda21(0)
        vertex  f2, f2, f1, f2, f2, f1          # the centre (the top serves as the normal's z)
        pad_to  1096
        lfs     f1, cylinder_top@sda21(0)
        mr      r25, r27
        lfs     f0, cylinder_zero@sda21(0)
3:      lfs     f3, 0(r24)
        lfs     f4, 0(r25)
        fneg    f4, f4                          # seen from above: the other way round
        vertex  f3, f4, f1, f0, f0, f1
        addi    r24, r24, 4
        addi    r25, r25, 4
        addi    r29, r29, 1
        cmplw   r29, r30
        ble     3b
        li      r3, 0xA0                        # the bottom: GXBegin(GX_TRIANGLEFAN, 3, n + 2)
        li      r4, 3
        addi    r5, r30, 2
        clrlwi  r5, r5, 16
        li      r29, 0
        at      1184
        bl      GXBegin
        lfs     f2, cylinder_zero@sda21(0)
        mr      r24, r28
        at      1196
        lfs     f1, cylinder_bottom_normal@sda21(0)
        vertex  f2, f2, f31, f2, f2, f1
        mr      r25, r27
        pad_to  1552
        lfs     f1, cylinder_zero@sda21(0)
        nop
        lfs     f0, cylinder_bottom_normal@sda21(0)
4:      lfs     f3, 0(r24)
        lfs     f4, 0(r25)
        vertex  f3, f4, f31, f1, f1, f0
        addi    r24, r24, 4
        addi    r25, r25, 4
        addi    r29, r29, 1
        cmplw   r29, r30
        ble     4b
        mr      r3, r31
        pad_to  1628
        bl      GXSetVtxDescv
        li      r3, 3
        addi    r4, r31, 256
        at      1640
        bl      GXSetVtxAttrFmtv
        pad_to  1696
        lwz     r0, 972(r1)
        lfd     f31, 960(r1)
        lfd     f30, 952(r1)
        lfd     f29, 944(r1)
        lfd     f28, 936(r1)
        lfd     f27, 928(r1)
        lfd     f26, 920(r1)
        lmw     r24, 888(r1)
        mtlr    r0
        addi    r1, r1, 968
        blr
        at      1740
        .size   GXDrawCylinder, . - GXDrawCylinder

        .section .sdata2, "a"
        .balign 8
cylinder_signed_bias:   .long 0x43300000, 0x80000000    # 2^52 + 2^31: int to double
cylinder_unsigned_bias: .long 0x43300000, 0x00000000    # 2^52: unsigned to double
cylinder_top:           .float 1.0
cylinder_zero:          .float 0.0
cylinder_bottom_normal: .float -1.0
cylinder_angle_scale:   .float 2.0
cylinder_angle_step:    .float 3.14159265

# The saved vertex descriptors (23 entries of 8 bytes) and, at + 256, format 3 (13 of 16).
        .section .bss
        .balign 32
        .globl  __GXCylinderSave
__GXCylinderSave:
        .space  512
        .size   __GXCylinderSave, 512
        .section .note.GNU-stack, "", @progbits
