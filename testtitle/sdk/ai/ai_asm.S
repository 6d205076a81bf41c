# AI functions whose instruction shapes the runtime's locators read: which r13-relative load
# or store comes first, the lis/addi pair of __OldStack, the handlers passed in r4. Kept in
# assembly so that the compiler cannot reorder them; AIRegisterDMACallback ends where
# AIInitDMA begins.
        .text

        .globl  AIRegisterDMACallback
        .type   AIRegisterDMACallback, @function
AIRegisterDMACallback:
        lwz     r4, __AID_Callback@sda21(0)
        stw     r3, __AID_Callback@sda21(0)
        mr      r3, r4
        blr
        .size   AIRegisterDMACallback, . - AIRegisterDMACallback

# void AIInitDMA(u32 start, u32 length): start & 0x03FFFFE0, length in 32-byte blocks.
        .globl  AIInitDMA
        .type   AIInitDMA, @function
AIInitDMA:
        lis     r5, __AIShadow@ha
        addi    r5, r5, __AIShadow@l
        rlwinm  r3, r3, 0, 6, 26
        stw     r3, 0(r5)
        rlwinm  r4, r4, 27, 17, 31
        lwz     r6, 4(r5)
        rlwinm  r6, r6, 0, 16, 16
        or      r6, r6, r4
        stw     r6, 4(r5)
        blr
        .size   AIInitDMA, . - AIInitDMA

# void AIInit(u8* stack): loads 0 and 1 are the init flag and the version; the first fourteen
# r13-relative stores are the timing words; handlers of interrupts 5 and 8 in r4.
        .globl  AIInit
        .type   AIInit, @function
AIInit:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        stw     r31, 12(r1)
        mr      r31, r3
        lwz     r0, __AI_init_flag@sda21(0)
        cmpwi   r0, 1
        beq     9f
        lwz     r3, __AIVersion@sda21(0)
        bl      OSRegisterVersion
        li      r0, 0
        lis     r3, 1
        stw     r3, __AI_bound_32KHz@sda21(0)
        stw     r3, __AI_bound_48KHz@sda21(0)
        stw     r3, __AI_min_wait@sda21(0)
        stw     r3, __AI_max_wait@sda21(0)
        stw     r3, __AI_buffer_wait@sda21(0)
        stw     r0, __AI_t5@sda21(0)
        stw     r0, __AI_t6@sda21(0)
        stw     r0, __AI_t7@sda21(0)
        stw     r0, __AI_t8@sda21(0)
        stw     r0, __AI_t9@sda21(0)
        stw     r0, __AI_t10@sda21(0)
        stw     r0, __AI_t11@sda21(0)
        stw     r0, __AI_t12@sda21(0)
        stw     r0, __AI_t13@sda21(0)
        li      r3, 1
        bl      __AI_set_stream_sample_rate
        li      r3, 0
        bl      AISetDSPSampleRate
        li      r0, 0
        stw     r0, __AIS_Callback@sda21(0)
        stw     r0, __AID_Callback@sda21(0)
        stw     r31, __CallbackStack@sda21(0)
        li      r3, 5
        lis     r4, __AIDHandler@ha
        addi    r4, r4, __AIDHandler@l
        bl      __OSSetInterruptHandler
        lis     r3, 0x0400
        bl      __OSUnmaskInterrupts
        li      r3, 8
        lis     r4, __AISHandler@ha
        addi    r4, r4, __AISHandler@l
        bl      __OSSetInterruptHandler
        lis     r3, 0x0080
        bl      __OSUnmaskInterrupts
        li      r0, 1
        stw     r0, __AI_init_flag@sda21(0)
9:      lwz     r31, 12(r1)
        lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   AIInit, . - AIInit

# Stream interrupt (8): the first r13-relative load is the stream callback.
        .globl  __AISHandler
        .type   __AISHandler, @function
__AISHandler:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        lwz     r12, __AIS_Callback@sda21(0)
        cmpwi   r12, 0
        beq     1f
        li      r3, 0
        mtctr   r12
        bctrl
1:      lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   __AISHandler, . - __AISHandler

# DMA interrupt (5): loads 0, 1 and 2 are the callback, the in-progress flag and the stack.
        .globl  __AIDHandler
        .type   __AIDHandler, @function
__AIDHandler:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -16(r1)
        lwz     r12, __AID_Callback@sda21(0)
        cmpwi   r12, 0
        beq     3f
        lwz     r0, __AID_Active@sda21(0)
        cmpwi   r0, 0
        bne     3f
        li      r0, 1
        stw     r0, __AID_Active@sda21(0)
        lwz     r0, __CallbackStack@sda21(0)
        cmpwi   r0, 0
        beq     1f
        mr      r3, r12
        bl      __AICallbackStackSwitch
        b       2f
1:      mtctr   r12
        bctrl
2:      li      r0, 0
        stw     r0, __AID_Active@sda21(0)
3:      lwz     r0, 20(r1)
        addi    r1, r1, 16
        mtlr    r0
        blr
        .size   __AIDHandler, . - __AIDHandler

# Runs the callback in r3 on the callback stack; the first lis/addi pair is __OldStack.
        .globl  __AICallbackStackSwitch
        .type   __AICallbackStackSwitch, @function
__AICallbackStackSwitch:
        mflr    r0
        stw     r0, 4(r1)
        stwu    r1, -24(r1)
        stw     r31, 20(r1)
        mr      r31, r3
        lis     r5, __OldStack@ha
        addi    r5, r5, __OldStack@l
        stw     r1, 0(r5)
        lwz     r1, __CallbackStack@sda21(0)
        addi    r1, r1, -8
        mtctr   r31
        bctrl
        lis     r5, __OldStack@ha
        addi    r5, r5, __OldStack@l
        lwz     r1, 0(r5)
        lwz     r31, 20(r1)
        lwz     r0, 28(r1)
        addi    r1, r1, 24
        mtlr    r0
        blr
        .size   __AICallbackStackSwitch, . - __AICallbackStackSwitch

        .section .note.GNU-stack, "", @progbits
