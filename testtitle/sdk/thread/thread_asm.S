# Scheduler pieces whose instruction shapes the runtime reads: kept in assembly so that the
# compiler cannot reorder them.
        .text

# First in the file: the scan finds functions after a blr, so the one before __init_registers
# (which nothing calls in the title) must end with one.
        .globl __OSDefaultSwitchThreadCallback
        .type __OSDefaultSwitchThreadCallback, @function
__OSDefaultSwitchThreadCallback:
        blr
        .size __OSDefaultSwitchThreadCallback, . - __OSDefaultSwitchThreadCallback

# The small-data bases, as the SDK's start-up sets them.
        .globl __init_registers
        .type __init_registers, @function
__init_registers:
        li      r0, 0
        lis     r2, _SDA2_BASE_@ha
        addi    r2, r2, _SDA2_BASE_@l
        lis     r13, _SDA_BASE_@ha
        addi    r13, r13, _SDA_BASE_@l
        blr
        .size __init_registers, . - __init_registers

# Run queue bits, hint and the scheduler counter are cleared in this order; then the switch
# callback gets its default and the caller becomes the default thread.
        .globl __OSThreadInit
        .type __OSThreadInit, @function
__OSThreadInit:
        li      r0, 0
        stw     r0, __OSRunQueueBits@sda21(0)
        stw     r0, __OSRunQueueHint@sda21(0)
        stw     r0, __OSReschedule_count@sda21(0)
        lwz     r3, __OSSwitchThreadCallback@sda21(0)
        cmpwi   r3, 0
        bne     1f
        lis     r3, __OSDefaultSwitchThreadCallback@ha
        addi    r3, r3, __OSDefaultSwitchThreadCallback@l
        stw     r3, __OSSwitchThreadCallback@sda21(0)
1:      mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        bl      __OSInitDefaultThread
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size __OSThreadInit, . - __OSThreadInit

        .globl OSDisableScheduler
        .type OSDisableScheduler, @function
OSDisableScheduler:
        lwz     r3, __OSReschedule_count@sda21(0)
        addi    r4, r3, 1
        stw     r4, __OSReschedule_count@sda21(0)
        blr
        .size OSDisableScheduler, . - OSDisableScheduler

        .globl OSEnableScheduler
        .type OSEnableScheduler, @function
OSEnableScheduler:
        lwz     r3, __OSReschedule_count@sda21(0)
        mr      r5, r3
        addi    r4, r5, -1
        stw     r4, __OSReschedule_count@sda21(0)
        blr
        .size OSEnableScheduler, . - OSEnableScheduler

# The stand-in selection only enters the idle context; the native does the real work. What
# matters is r3 = IdleContext at both calls and r31 = RunQueue at OSSetCurrentContext.
        .globl SelectThread
        .type SelectThread, @function
SelectThread:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -24(r1)
        stw     r31, 20(r1)
        lis     r31, __OSRunQueue@ha
        addi    r31, r31, __OSRunQueue@l
        lis     r3, __OSIdleContext@ha
        addi    r3, r3, __OSIdleContext@l
        bl      OSClearContext
        lis     r3, __OSIdleContext@ha
        addi    r3, r3, __OSIdleContext@l
        bl      OSSetCurrentContext
        li      r3, 0
        lwz     r31, 20(r1)
        addi    r1, r1, 24
        lwz     r0, 4(r1)
        mtlr    r0
        blr
        .size SelectThread, . - SelectThread

        .globl OSDisableInterrupts
        .type OSDisableInterrupts, @function
OSDisableInterrupts:
        mfmsr   r3
        rlwinm  r4, r3, 0, 17, 15
        mtmsr   r4
        rlwinm  r3, r3, 17, 31, 31
        blr
        .size OSDisableInterrupts, . - OSDisableInterrupts

        .globl OSRestoreInterrupts
        .type OSRestoreInterrupts, @function
OSRestoreInterrupts:
        cmpwi   r3, 0
        mfmsr   r4
        beq     1f
        ori     r5, r4, 0x8000
        b       2f
1:      rlwinm  r5, r4, 0, 17, 15
2:      mtmsr   r5
        rlwinm  r3, r4, 17, 31, 31
        blr
        .size OSRestoreInterrupts, . - OSRestoreInterrupts

        .globl OSGetTime
        .type OSGetTime, @function
# The assembler writes mftb as mfspr 268/269, which the 750 does not accept (illegal
# instruction): the console's encoding (primary 31, extended 371) is spelt out.
OSGetTime:
1:      .long   0x7C6D42E6      # mftbu r3
        .long   0x7C8C42E6      # mftb  r4
        .long   0x7CAD42E6      # mftbu r5
        cmpw    r3, r5
        bne     1b
        blr
        .size OSGetTime, . - OSGetTime

# Links an alarm (r3) into the list sorted by fire time (r5:r6), handler r7; equal times keep
# their order. The first r13-relative load is the list head, as the runtime's locator expects.
        .globl InsertAlarm
        .type InsertAlarm, @function
InsertAlarm:
        lwz     r8, __OSAlarmQueue@sda21(0)
        li      r9, 0
1:      cmpwi   r8, 0
        beq     2f
        lwz     r10, 8(r8)
        lwz     r11, 12(r8)
        cmpw    r10, r5
        bgt     2f
        blt     3f
        cmplw   r11, r6
        bgt     2f
3:      mr      r9, r8
        lwz     r8, 20(r8)
        b       1b
2:      stw     r7, 0(r3)
        stw     r5, 8(r3)
        stw     r6, 12(r3)
        stw     r8, 20(r3)
        stw     r9, 16(r3)
        cmpwi   r8, 0
        beq     4f
        stw     r3, 16(r8)
        b       5f
4:      stw     r3, __OSAlarmQueue+4@sda21(0)
5:      cmpwi   r9, 0
        beq     6f
        stw     r3, 20(r9)
        blr
6:      stw     r3, __OSAlarmQueue@sda21(0)
        blr
        .size InsertAlarm, . - InsertAlarm

        .globl __OSSaveFPUContext
        .type __OSSaveFPUContext, @function
__OSSaveFPUContext:
        .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        stfd    \n, 144+8*\n(r5)
        .endr
        mffs    f0
        stfd    f0, 400(r5)
        lfd     f0, 144(r5)
        blr
        .size __OSSaveFPUContext, . - __OSSaveFPUContext

        .globl __OSLoadFPUContext
        .type __OSLoadFPUContext, @function
__OSLoadFPUContext:
        lfd     f0, 400(r4)
        mtfsf   0xFF, f0
        .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lfd     \n, 144+8*\n(r4)
        .endr
        blr
        .size __OSLoadFPUContext, . - __OSLoadFPUContext

# Last in the file (it ends in rfi, not blr). Only reached where no native sits: resumes the context's saved pc with its registers.
        .globl OSLoadContext
        .type OSLoadContext, @function
OSLoadContext:
        lwz     r0, 408(r3)
        mtsrr0  r0
        lwz     r0, 412(r3)
        mtsrr1  r0
        lwz     r0, 132(r3)
        mtlr    r0
        lwz     r1, 4(r3)
        lwz     r2, 8(r3)
        lmw     r13, 52(r3)
        lwz     r4, 16(r3)
        lwz     r3, 12(r3)
        rfi
        .size OSLoadContext, . - OSLoadContext

        .section .note.GNU-stack, "", @progbits
