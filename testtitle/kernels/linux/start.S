# Entry of the reference program under qemu-ppc: small-data bases as on the console, then
# main; exit(status) and write(fd, buffer, length) through system calls.
        .text
        .globl _start
        .type _start, @function
_start:
        clrrwi  r1, r1, 4
        li      r0, 0
        stwu    r0, -16(r1)
        lis     r2, _SDA2_BASE_@ha
        addi    r2, r2, _SDA2_BASE_@l
        lis     r13, _SDA_BASE_@ha
        addi    r13, r13, _SDA_BASE_@l
        bl      reference_main
        li      r0, 1
        sc
1:      b       1b
        .size _start, . - _start

        .globl linux_write
        .type linux_write, @function
linux_write:
        li      r0, 4
        sc
        bnslr
        neg     r3, r3
        blr
        .size linux_write, . - linux_write

        .globl linux_read
        .type linux_read, @function
linux_read:
        li      r0, 3
        sc
        bnslr
        neg     r3, r3
        blr
        .size linux_read, . - linux_read

        .section .note.GNU-stack, "", @progbits
