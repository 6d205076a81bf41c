# Start-up code: the DOL entry point. The boot code leaves the MSR (FP on), the BATs and
# low memory set; this sets the stack and the small-data bases, runs the title and resets.
        .section .init, "ax"
        .globl __start
        .type __start, @function
__start:
        lis     r1, _stack_addr@ha
        addi    r1, r1, _stack_addr@l
        li      r0, 0
        stwu    r0, -16(r1)
        lis     r2, _SDA2_BASE_@ha
        addi    r2, r2, _SDA2_BASE_@l
        lis     r13, _SDA_BASE_@ha
        addi    r13, r13, _SDA_BASE_@l
        bl      main
        li      r3, 0
        li      r4, 0
        li      r5, 0
        bl      OSResetSystem
1:      b       1b
        .size __start, . - __start

        .section .note.GNU-stack, "", @progbits
