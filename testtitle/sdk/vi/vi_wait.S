# void VIWaitForRetrace(void): sleeps until the retrace count changes. Written by hand so
# that the count is read with lwz from r13 and the queue is passed as addi r3,r13 right
# before each sleep, the shape the retrace native reads to find both.
        .text
        .globl  VIWaitForRetrace
        .type   VIWaitForRetrace, @function
VIWaitForRetrace:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -24(r1)
        stw     r31, 20(r1)
        stw     r30, 16(r1)
        bl      OSDisableInterrupts
        mr      r30, r3
        lwz     r31, __VIRetraceCount@sda21(r13)
1:      addi    r3, r13, __VIRetraceQueue@sda21
        bl      OSSleepThread
        lwz     r0, __VIRetraceCount@sda21(r13)
        cmplw   r0, r31
        beq     1b
        mr      r3, r30
        bl      OSRestoreInterrupts
        lwz     r0, 28(r1)
        lwz     r31, 20(r1)
        lwz     r30, 16(r1)
        addi    r1, r1, 24
        mtlr    r0
        blr
        .size   VIWaitForRetrace, . - VIWaitForRetrace

        .section .note.GNU-stack, "", @progbits
