# Chunk behaviour fixtures: each function is entered by the test with registers it sets up.
        .text
        .globl t_entry, t_back, t_call, t_leaf, t_self, t_count, t_kloop, t_kexit, t_two
        .globl t_two_head, t_caller, t_hooked, t_trap31, t_trap0, t_hid0, t_atomic, t_stwcx
        .globl t_lfs, t_lfs2, t_lfs_gap, t_stfs, t_psql, t_psqlx, t_psqst, t_mffs, t_far, t_far_ret, t_far_target
        .globl t_mid_blr, t_first, t_divw, t_divwu, t_lwz, t_lha, t_lhz, t_stwu, t_stw, t_edge
        .globl t_floop, t_fprf, t_lswi, t_stswi, t_lswx, t_stswx, t_lswi_bad
        .globl t_switch, t_switch_table, t_case0, t_case1, t_case2, t_switch_entry, t_entry_case
        .globl t_after_padding, t_by_pointer, t_by_address, t_hooked_load
        .globl t_mtfsf, t_mtfsf_low, t_mtfsf_high

t_first:
        blr
# Three straight instructions and a return: one block of cost 4.
t_entry:
        li r3, 1
        li r4, 2
        li r5, 3
        blr
# An endless loop of one block of cost 2: only the budget ends it.
t_back:
        addi r3, r3, 1
        b t_back
# A call inside the chunk and the return through the return-site switch.
t_call:
        mflr r0
        bl t_leaf
        addi r3, r3, 10
        mtlr r0
        blr
t_leaf:
        addi r3, r3, 1
        blr
# A return that is not the first instruction of its block.
t_mid_blr:
        li r3, 5
        blr
# A CTR self-loop.
t_self:
        bdnz t_self
        blr
# A counting loop of five instructions (cost 5) handed to a loop kernel.
t_count:
        mtctr r4
t_kloop:
        addi r3, r3, 1
        addi r5, r5, 2
        xor r6, r6, r3
        add r7, r7, r6
        bdnz t_kloop
t_kexit:
        blr
# A loop entered at its test: a two-instruction head block and a three-instruction test.
t_two:
        li r3, 0
        b 1f
t_two_head:
        addi r3, r3, 1
        addi r4, r4, 3
1:      addi r5, r5, 1
        cmpwi r3, 10
        blt t_two_head
        blr
# A call of a function whose entry carries a hook site.
t_caller:
        mflr r0
        bl t_hooked
        addi r3, r3, 100
        mtlr r0
        blr
t_hooked:
        addi r3, r3, 1
        blr
# A hook site whose function's first instruction is an inline load (one that faults in the test).
t_hooked_load:
        lwz r3, 0(r4)
        blr
t_trap31:
        twi 31, r0, 0
        blr
t_trap0:
        twi 0, r0, 0
        li r3, 7
        blr
t_hid0:
        li r3, 0x55
        mtspr 1008, r3
        li r4, 9
        blr
t_atomic:
        lwarx r5, 0, r3
        addi r5, r5, 1
        stwcx. r5, 0, r3
        mfcr r6
        blr
t_stwcx:
        stwcx. r5, 0, r3
        mfcr r6
        blr
t_lfs:
        lfs f1, 0(r3)
        blr
# Two FP instructions in a row: the second is covered by the first one's availability test.
t_lfs2:
        lfs f1, 0(r3)
        lfs f2, 4(r3)
        blr
# An integer instruction between two FP ones: the first one's test covers the second too.
t_lfs_gap:
        lfs f1, 0(r3)
        addi r4, r4, 1
        lfs f2, 4(r3)
        blr
t_stfs:
        stfs f1, 0(r3)
        blr
t_psql:
        psq_l f1, 0(r3), 0, 0
        blr
t_psqlx:
        psq_lx f1, r3, r4, 0, 0
        blr
t_psqst:
        psq_st f1, 0(r3), 0, 0
        blr
t_divw:
        divw r3, r3, r4
        blr
t_divwu:
        divwu r3, r3, r4
        blr
t_lwz:
        lwz r3, 0(r3)
        blr
t_lha:
        lha r3, 0(r3)
        blr
t_lhz:
        lhz r3, 0(r3)
        blr
t_stwu:
        stwu r1, -32(r1)
        blr
t_stw:
        stw r4, 0(r3)
        blr
t_mffs:
        mffs f1
        blr
# mtfsf with all fields, with field 7 alone (RN, NI, XE) and with every field but 7; mffs shows
# FPSCR after it, and fctiw rounds by the RN it left.
t_mtfsf:
        mtfsf 0xFF, f1
        mffs f4
        fctiw f2, f3
        blr
t_mtfsf_low:
        mtfsf 0x01, f1
        mffs f4
        fctiw f2, f3
        blr
t_mtfsf_high:
        mtfsf 0xFE, f1
        mffs f4
        fctiw f2, f3
        blr
# A floating-point loop (never a kernel) with a load and a store: its registers stay in host
# locals from pass to pass.
t_floop:
        lfd f2, 0(r3)
        fadd f1, f1, f2
        stfd f1, 8(r3)
        bdnz t_floop
        blr
# Result classes between instructions: mffs and fcmpu see the last one, a divide by zero
# with ZE set (result suppressed) keeps it, and the block's end writes it back.
t_fprf:
        fadd f3, f1, f2
        fmul f4, f3, f0
        mffs f5
        fcmpu cr1, f1, f2
        mffs f6
        fadd f3, f1, f2
        fdiv f7, f1, f0
        blr
# String loads and stores on the paths a differential run cannot reach: hardware registers,
# the end of RAM and of the locked cache, the write watch, invalid forms.
t_lswi:
        lswi r5, r3, 7
        blr
t_stswi:
        stswi r5, r3, 7
        blr
t_lswx:
        lswx r5, r3, r4
        blr
t_stswx:
        stswx r5, r3, r4
        blr
# lswi r31, r3, 24 loads r31, r0 ... r4: r3, its base, among them (the assembler refuses it).
t_lswi_bad:
        .long 0x7fe3c4aa
        blr
# A jump table whose targets are blocks of this chunk: cases 0, 1 and 2 (r5) add 1, 10 and
# 100 to r3, each going on with the next case, until the bound sends r5 = 3 out.
t_switch:
        lis r10, t_switch_table@ha
        addi r10, r10, t_switch_table@l
1:      cmplwi r5, 2
        bgt 3f
        slwi r9, r5, 2
        lwzx r9, r10, r9
        mtctr r9
        bctr
t_case0:
        addi r3, r3, 1
        b 2f
t_case1:
        addi r3, r3, 10
        b 2f
t_case2:
        addi r3, r3, 100
2:      addi r5, r5, 1
        b 1b
3:      blr
# The same with a target that is also a function entry (called below): it stays an exit.
t_switch_entry:
        lis r10, t_switch_entry_table@ha
        addi r10, r10, t_switch_entry_table@l
        cmplwi r5, 1
        bgt 1f
        slwi r9, r5, 2
        lwzx r9, r10, r9
        mtctr r9
        bctr
        addi r3, r3, 1
        b 1f
t_entry_case:
        addi r3, r3, 10
1:      blr
        bl t_entry_case
# Functions no direct branch reaches, whose first block is charged all the same: one after
# zero padding, one after a trap reached through a pointer in data, one after a trap whose
# address the code builds with lis and addi.
        blr
        .long 0, 0
t_after_padding:
        li r3, 1
        li r4, 2
        blr
        tw 31, r0, r0
t_by_pointer:
        li r3, 3
        li r4, 4
        blr
        tw 31, r0, r0
t_by_address:
        li r3, 5
        li r4, 6
        blr
        lis r3, t_by_address@ha
        addi r3, r3, t_by_address@l
        blr
# A call into the next 16 KiB page: the chunk returns with LR at the return site.
t_far:
        mflr r0
        bl t_far_target
t_far_ret:
        mtlr r0
        blr
# A conditional branch in the last word of the first page: not taken, it falls through into
# the next page's chunk.
        .org 0x3FF8
t_edge:
        cmpwi r3, 0
        beq t_first
        .space 0x40
t_far_target:
        li r3, 77
        blr

        .data
        .balign 4
t_switch_table:
        .long t_case0, t_case1, t_case2
t_switch_entry_table:
        .long t_switch_entry + 32, t_entry_case
        .long t_by_pointer
