# Linux start-up of a differential program under qemu-ppc: a stack, the program's entry
# (DIFF_ENTRY, set at link time), exit(0).
        .text
        .globl _start, vec_print
_start:
        lis r1, stack_top@ha
        addi r1, r1, stack_top@l
        bl DIFF_ENTRY
        li r0, 1
        li r3, 0
        sc
# vec_print(line): write(1, line, strlen(line)).
vec_print:
        mr r4, r3
        li r5, 0
1:      lbzx r6, r4, r5
        cmpwi r6, 0
        beq 2f
        addi r5, r5, 1
        b 1b
2:      li r0, 4
        li r3, 1
        sc
        blr
        .bss
        .balign 16
        .space 0x10000
stack_top:
        .space 16
