# REL module 2: hand-written code and data carrying every relocation type that OSLink
# applies, against the module's own sections and against the main program. The function
# it registers checks each relocated field against addresses it computes itself and
# returns a mask with one bit per field that is wrong (0: all right).
        .machine gekko

        .section .rodata
        .balign 8
message:
        .asciz  "relasm: prolog\n"

        .section .data
        .balign 32
        .globl relasm_fields
relasm_fields:
field_addr32:   .long   target_word             # ADDR32 own data
field_addr32_0: .long   OSReport                # ADDR32 main program
field_addr24:   .long   0x48000002              # ADDR24 (ba): target_word
field_addr14:   .long   0x41820002              # ADDR14 (beqa): target_word
field_addr14t:  .long   0x41A20002              # ADDR14_BRTAKEN: target_word
field_addr14n:  .long   0x40820002              # ADDR14_BRNTAKEN: target_word
field_addr16:   .short  0                       # ADDR16: target_word
field_hi:       .short  0                       # ADDR16_HI: target_word
field_lo:       .short  0                       # ADDR16_LO: target_word
field_ha:       .short  0                       # ADDR16_HA: target_word
        .reloc  field_addr24, R_PPC_ADDR24, target_word
        .reloc  field_addr14, R_PPC_ADDR14, target_word
        .reloc  field_addr14t, R_PPC_ADDR14_BRTAKEN, target_word
        .reloc  field_addr14n, R_PPC_ADDR14_BRNTAKEN, target_word
        .reloc  field_addr16, R_PPC_ADDR16, target_word
        .reloc  field_hi, R_PPC_ADDR16_HI, target_word
        .reloc  field_lo, R_PPC_ADDR16_LO, target_word
        .reloc  field_ha, R_PPC_ADDR16_HA, target_word

        .section .bss
        .balign 8
target_word:
        .space  8

        .text
        .globl _prolog
_prolog:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        lis     r3, message@ha
        addi    r3, r3, message@l
        crclr   6
        bl      OSReport                        # REL24 to the main program
        lis     r3, name@ha
        addi    r3, r3, name@l
        lis     r4, relasm_check@ha
        addi    r4, r4, relasm_check@l
        bl      title_module_ready
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr

        .globl _epilog
_epilog:
        blr

# u32 relasm_check(u32 unused): r5 = target_word, r6 = fields; bit n set = field n wrong.
relasm_check:
        li      r3, 0
        lis     r5, target_word@ha
        addi    r5, r5, target_word@l
        lis     r6, relasm_fields@ha
        addi    r6, r6, relasm_fields@l
        # 0: ADDR32 own
        lwz     r7, 0(r6)
        cmplw   r7, r5
        beq     1f                              # REL14 within the module
        ori     r3, r3, 1
1:      # 1: ADDR32 main program
        lwz     r7, 4(r6)
        lis     r8, OSReport@ha
        addi    r8, r8, OSReport@l
        cmplw   r7, r8
        beq     2f
        ori     r3, r3, 2
2:      # 2: ADDR24 keeps opcode and AA bit
        lwz     r7, 8(r6)
        rlwinm  r8, r5, 0, 6, 29
        oris    r8, r8, 0x4800
        ori     r8, r8, 2
        cmplw   r7, r8
        beq     3f
        ori     r3, r3, 4
3:      # 3-5: ADDR14 variants keep the upper half and the AA bit
        rlwinm  r8, r5, 0, 16, 29
        ori     r8, r8, 2
        lwz     r7, 12(r6)
        xoris   r7, r7, 0x4182
        cmplw   r7, r8
        beq     4f
        ori     r3, r3, 8
4:      lwz     r7, 16(r6)
        xoris   r7, r7, 0x41A2
        cmplw   r7, r8
        beq     5f
        ori     r3, r3, 16
5:      lwz     r7, 20(r6)
        xoris   r7, r7, 0x4082
        cmplw   r7, r8
        beq     6f
        ori     r3, r3, 32
6:      # 6: ADDR16 and 8: ADDR16_LO = low half
        lhz     r7, 24(r6)
        clrlwi  r8, r5, 16
        cmplw   r7, r8
        beq     7f
        ori     r3, r3, 64
7:      lhz     r7, 28(r6)
        cmplw   r7, r8
        beq     8f
        ori     r3, r3, 256
8:      # 7: ADDR16_HI = high half
        lhz     r7, 26(r6)
        srwi    r8, r5, 16
        cmplw   r7, r8
        beq     9f
        ori     r3, r3, 128
9:      # 9: ADDR16_HA = high half adjusted for a negative low half
        lhz     r7, 30(r6)
        addi    r8, r5, 0x7FFF
        addi    r8, r8, 1
        srwi    r8, r8, 16
        cmplw   r7, r8
        beq     10f
        ori     r3, r3, 512
10:     # 10: REL14 and REL24 to global functions of the module itself; the mask never
        # equals 0x7FFF, so the conditional call is never taken
        mflr    r0
        cmpwi   r3, 0x7FFF
        beql    relasm_tail14
        bl      relasm_tail24
        mtlr    r0
        blr

        .globl relasm_tail14
relasm_tail14:
        ori     r3, r3, 0x8000
        blr
        .globl relasm_tail24
relasm_tail24:
        blr


        .section .rodata
name:   .asciz  "relasm"

        .section .note.GNU-stack, "", @progbits
