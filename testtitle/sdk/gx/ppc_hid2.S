# The base library's HID2 and WPAR accessors that GXInit uses to point the write-gather pipe at
# 0xCC008000 and enable it.
        .text
        .globl  PPCMfhid2
        .type   PPCMfhid2, @function
PPCMfhid2:
        mfspr   r3, 920
        blr
        .size   PPCMfhid2, . - PPCMfhid2

        .globl  PPCMthid2
        .type   PPCMthid2, @function
PPCMthid2:
        mtspr   920, r3
        blr
        .size   PPCMthid2, . - PPCMthid2

        .globl  PPCMtwpar
        .type   PPCMtwpar, @function
PPCMtwpar:
        mtspr   921, r3
        blr
        .size   PPCMtwpar, . - PPCMtwpar

        .section .note.GNU-stack, "", @progbits
