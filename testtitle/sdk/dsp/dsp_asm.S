# DSP functions whose shapes and order the runtime's locators read. DSPCheckMailToDSP,
# DSPCheckMailFromDSP and DSPReadMailFromDSP follow each other in this order, and
# __DSP_debug_printf ends where __DSPHandler begins. DSPInit's loads 0 and 1 are the init flag
# and the version, its stores 0-3 the fourth, current, last and first task variables;
# DSPAssertTask's stores 0 and 1 the priority task and its pending flag.
        .text

        .globl  DSPCheckMailToDSP
        .type   DSPCheckMailToDSP, @function
DSPCheckMailToDSP:
        lis     r3, __DSPShadow@ha
        addi    r3, r3, __DSPShadow@l
        lwz     r3, 0(r3)
        srwi    r3, r3, 31
        blr
        .size   DSPCheckMailToDSP, . - DSPCheckMailToDSP

        .globl  DSPCheckMailFromDSP
        .type   DSPCheckMailFromDSP, @function
DSPCheckMailFromDSP:
        lis     r4, __DSPShadow@ha
        addi    r4, r4, __DSPShadow@l
        lwz     r0, 4(r4)
        rlwinm  r3, r0, 1, 31, 31
        blr
        .size   DSPCheckMailFromDSP, . - DSPCheckMailFromDSP

        .globl  DSPReadMailFromDSP
        .type   DSPReadMailFromDSP, @function
DSPReadMailFromDSP:
        lis     r4, __DSPShadow@ha
        addi    r4, r4, __DSPShadow@l
        lwz     r3, 4(r4)
        rlwinm  r0, r3, 0, 1, 31
        stw     r0, 4(r4)
        blr
        .size   DSPReadMailFromDSP, . - DSPReadMailFromDSP

        .globl  DSPSendMailToDSP
        .type   DSPSendMailToDSP, @function
DSPSendMailToDSP:
        lis     r4, __DSPShadow@ha
        addi    r4, r4, __DSPShadow@l
        oris    r3, r3, 0x8000
        stw     r3, 0(r4)
        blr
        .size   DSPSendMailToDSP, . - DSPSendMailToDSP

        .globl  DSPInit
        .type   DSPInit, @function
DSPInit:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        lis     r3, __DSPInitFormat@ha
        addi    r3, r3, __DSPInitFormat@l
        lis     r4, __DSPBuildDate@ha
        addi    r4, r4, __DSPBuildDate@l
        lis     r5, __DSPBuildTime@ha
        addi    r5, r5, __DSPBuildTime@l
        bl      __DSP_debug_printf
        lwz     r0, __DSP_init_flag@sda21(0)
        cmpwi   r0, 1
        beq     1f
        lwz     r3, __DSPVersion@sda21(0)
        bl      OSRegisterVersion
        li      r3, 7
        lis     r4, __DSPHandler@ha
        addi    r4, r4, __DSPHandler@l
        bl      __OSSetInterruptHandler
        lis     r3, 0x0100
        bl      __OSUnmaskInterrupts
        li      r0, 0
        stw     r0, __DSP_tmp_task@sda21(0)
        stw     r0, __DSP_curr_task@sda21(0)
        stw     r0, __DSP_last_task@sda21(0)
        stw     r0, __DSP_first_task@sda21(0)
        li      r0, 1
        stw     r0, __DSP_init_flag@sda21(0)
1:      lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   DSPInit, . - DSPInit

# DSPTaskInfo* DSPAssertTask(DSPTaskInfo* task): the task goes first at the next yield when it
# is the current one or more urgent than it; otherwise nothing changes and the result is 0.
        .globl  DSPAssertTask
        .type   DSPAssertTask, @function
DSPAssertTask:
        lwz     r4, __DSP_curr_task@sda21(0)
        cmplw   r4, r3
        beq     1f
        lwz     r5, 4(r3)
        lwz     r6, 4(r4)
        cmplw   r5, r6
        blt     1f
        li      r3, 0
        b       2f
1:      stw     r3, __DSP_rude_task@sda21(0)
        li      r0, 1
        stw     r0, __DSP_rude_task_pending@sda21(0)
2:      blr
        .size   DSPAssertTask, . - DSPAssertTask

# void __DSP_debug_printf(const char* format, ...): keeps the last message's format and first
# argument while debug output is on.
        .globl  __DSP_debug_printf
        .type   __DSP_debug_printf, @function
__DSP_debug_printf:
        lwz     r0, __DSP_debug_enabled@sda21(0)
        cmpwi   r0, 0
        beqlr
        stw     r3, __DSP_last_format@sda21(0)
        stw     r4, __DSP_last_argument@sda21(0)
        blr
        .size   __DSP_debug_printf, . - __DSP_debug_printf

# The DSP interrupt (7): takes the DSP's mail; with no DSP there is nothing to act on.
        .globl  __DSPHandler
        .type   __DSPHandler, @function
__DSPHandler:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        bl      DSPReadMailFromDSP
        stw     r3, __DSP_last_mail@sda21(0)
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   __DSPHandler, . - __DSPHandler

# void __DSP_boot_task(DSPTaskInfo* task): the boot ROM's three commands, then the six debug
# lines (formats in r3): task, IRAM address, IRAM DSP address, IRAM length, DRAM length, entry.
        .globl  __DSP_boot_task
        .type   __DSP_boot_task, @function
__DSP_boot_task:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        stw     r31, 12(r1)
        mr      r31, r3
        lis     r3, 0x80F3
        ori     r3, r3, 0xA001
        bl      DSPSendMailToDSP
        lwz     r3, 12(r31)
        bl      DSPSendMailToDSP
        lis     r3, 0x80F3
        ori     r3, r3, 0xA002
        bl      DSPSendMailToDSP
        lwz     r3, 16(r31)
        bl      DSPSendMailToDSP
        lis     r3, 0x80F3
        ori     r3, r3, 0xD001
        bl      DSPSendMailToDSP
        lhz     r3, 36(r31)
        bl      DSPSendMailToDSP
        lis     r3, __DSPBootFormat0@ha
        addi    r3, r3, __DSPBootFormat0@l
        mr      r4, r31
        bl      __DSP_debug_printf
        lis     r3, __DSPBootFormat1@ha
        addi    r3, r3, __DSPBootFormat1@l
        lwz     r4, 12(r31)
        bl      __DSP_debug_printf
        lis     r3, __DSPBootFormat2@ha
        addi    r3, r3, __DSPBootFormat2@l
        lwz     r4, 20(r31)
        bl      __DSP_debug_printf
        lis     r3, __DSPBootFormat3@ha
        addi    r3, r3, __DSPBootFormat3@l
        lwz     r4, 16(r31)
        bl      __DSP_debug_printf
        lis     r3, __DSPBootFormat4@ha
        addi    r3, r3, __DSPBootFormat4@l
        lwz     r4, 28(r31)
        bl      __DSP_debug_printf
        lis     r3, __DSPBootFormat5@ha
        addi    r3, r3, __DSPBootFormat5@l
        lhz     r4, 36(r31)
        bl      __DSP_debug_printf
        lwz     r31, 12(r1)
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   __DSP_boot_task, . - __DSP_boot_task

        .section .rodata
__DSPInitFormat:  .asciz "DSPInit(): Build Date: %s %s\n"
__DSPBuildDate:   .asciz "Dec 19 2026"
__DSPBuildTime:   .asciz "12:00:00"
__DSPBootFormat0: .asciz "DSP is booting task: 0x%08X\n"
__DSPBootFormat1: .asciz "__DSP_boot_task()  : IRAM MMEM ADDR: 0x%08X\n"
__DSPBootFormat2: .asciz "__DSP_boot_task()  : IRAM DSP ADDR : 0x%08X\n"
__DSPBootFormat3: .asciz "__DSP_boot_task()  : IRAM LENGTH   : 0x%08X\n"
__DSPBootFormat4: .asciz "__DSP_boot_task()  : DRAM LENGTH   : 0x%08X\n"
__DSPBootFormat5: .asciz "__DSP_boot_task()  : Start Vector  : 0x%08X\n"

        .section .note.GNU-stack, "", @progbits
