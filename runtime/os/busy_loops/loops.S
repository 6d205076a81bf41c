# Polling loops of the shapes the busy-wait recogniser accepts and refuses, assembled with the
# PowerPC cross assembler for the recogniser's test. Loop k starts at offset 0x100 * k; the
# flag lives at 0x80200000 and r31 points at it. The test's table names each loop's verdict.
        .text
        .macro at k
        .org 0x100 * \k
        .endm

at 0   # accepted: lwz / cmpwi / beq back
1:      lwz     r3, 0(r31)
        cmpwi   r3, 0
        beq     1b

at 1   # refused: a counter carried from one iteration to the next
1:      lwz     r3, 0(r31)
        addi    r4, r4, 1
        cmpwi   r3, 0
        beq     1b

at 2   # refused: a store
1:      lwz     r3, 0(r31)
        stw     r3, 4(r31)
        cmpwi   r3, 0
        beq     1b

at 3   # accepted: address built in the loop inside the first 24 MiB
1:      lis     r5, 0x8020
        lwz     r3, 0(r5)
        cmpwi   r3, 0
        beq     1b

at 4   # refused: address built in the loop at a hardware register
1:      lis     r5, 0xCC00
        ori     r5, r5, 0x8000
        lwz     r3, 0(r5)
        cmpwi   r3, 0
        beq     1b

at 5   # accepted: a short callee reads the flag
1:      bl      2f
        cmpwi   r3, 0
        beq     1b
        blr
2:      lwz     r3, 0(r31)
        blr

at 6   # refused: the callee has 8 instructions before its blr
1:      bl      2f
        cmpwi   r3, 0
        beq     1b
        blr
2:      lwz     r3, 0(r31)
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        blr

at 7   # refused: counted with CTR
1:      lwz     r3, 0(r31)
        cmpwi   r3, 0
        bdnz    1b

at 8   # accepted: a byte flag and a mask, with a forward exit
1:      lbz     r0, 0(r31)
        cmpwi   r0, 2
        beq     2f
        andi.   r0, r0, 1
        beq     1b
2:      blr

at 9   # refused: nothing loaded
1:      cmpwi   r3, 0
        beq     1b

        .org 0x1000
