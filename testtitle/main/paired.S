# Paired-single kernel: loads three pairs with psq_l through GQR0 (plain floats), combines
# them with the paired arithmetic, stores six pairs. The inputs are chosen so that every
# result is exact. r3: 6 input floats; r4: 12 output floats. The title prints the outputs
# as "paired N BITS"; paired_expected.txt holds the values (qemu cannot run this code).
        .machine gekko
        .text
        .globl title_paired_kernel
        .type title_paired_kernel, @function
title_paired_kernel:
        li      r0, 0
        mtspr   912, r0
        psq_l   f1, 0(r3), 0, 0
        psq_l   f2, 8(r3), 0, 0
        psq_l   f3, 16(r3), 0, 0
        ps_add  f4, f1, f2
        ps_mul  f5, f1, f2
        ps_madd f6, f1, f2, f3
        ps_sum0 f7, f1, f2, f3
        ps_merge10 f8, f1, f2
        ps_nmsub f9, f3, f1, f2
        psq_st  f4, 0(r4), 0, 0
        psq_st  f5, 8(r4), 0, 0
        psq_st  f6, 16(r4), 0, 0
        psq_st  f7, 24(r4), 0, 0
        psq_st  f8, 32(r4), 0, 0
        psq_st  f9, 40(r4), 0, 0
        blr
        .size title_paired_kernel, . - title_paired_kernel

        .section .note.GNU-stack, "", @progbits
