# qemu-ppc side of the benchmark: runs BENCH_ENTRY BENCH_REPEAT times, then exit(0).
        .text
        .globl _start, kernel_print
_start:
        lis r1, stack_top@ha
        addi r1, r1, stack_top@l
        lis r31, BENCH_REPEAT@ha
        addi r31, r31, BENCH_REPEAT@l
1:      bl BENCH_ENTRY
        addic. r31, r31, -1
        bne 1b
        li r0, 1
        li r3, 0
        sc
# kernel_print(line): write(1, line, strlen(line)).
kernel_print:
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
