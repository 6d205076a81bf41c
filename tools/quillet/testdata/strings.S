# The string-instruction cases of strings.c: each case loads r0-r31 and XER from str_in, runs
# one instruction and stores r0-r31 and XER to str_out. The registers the string wraps into
# (r0, r1, r2, r13 ...) are saved in str_save around the case.
        .macro CASE name, insn:vararg
        .text
        .globl \name
\name:
        lis r12, str_save@ha
        addi r12, r12, str_save@l
        stw r1, 0(r12)
        stw r2, 4(r12)
        mflr r0
        stw r0, 8(r12)
        stmw r13, 12(r12)
        lis r31, str_in@ha
        addi r31, r31, str_in@l
        lwz r0, 128(r31)
        mtxer r0
        .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        lwz \n, \n*4(31)
        .endr
        \insn
        mtctr r31
        lis r31, str_out@ha
        addi r31, r31, str_out@l
        stmw r0, 0(r31)
        mfctr r30
        stw r30, 124(r31)
        mfxer r30
        stw r30, 128(r31)
        lis r12, str_save@ha
        addi r12, r12, str_save@l
        lwz r1, 0(r12)
        lwz r2, 4(r12)
        lwz r0, 8(r12)
        mtlr r0
        lmw r13, 12(r12)
        blr
        .endm

        CASE s_lswi_1, lswi r5, r3, 1
        CASE s_lswi_4, lswi r5, r3, 4
        CASE s_lswi_7, lswi r5, r3, 7
        CASE s_lswi_32, lswi r5, r3, 32
        CASE s_lswi_wrap, lswi r30, r3, 12
        CASE s_lswi_wrap_far, lswi r28, r10, 32
        CASE s_lswx, lswx r5, r3, r4
        CASE s_lswx_wrap, lswx r29, r3, r4
        CASE s_lswx_ra0, lswx r5, 0, r4
        CASE s_stswi_1, stswi r5, r3, 1
        CASE s_stswi_4, stswi r5, r3, 4
        CASE s_stswi_7, stswi r5, r3, 7
        CASE s_stswi_32, stswi r5, r3, 32
        CASE s_stswi_wrap, stswi r30, r3, 12
        CASE s_stswx, stswx r5, r3, r4
        CASE s_stswx_wrap, stswx r29, r3, r4
        CASE s_stswx_ra0, stswx r5, 0, r4

        .section .bss
        .balign 4
str_save:
        .space 96
