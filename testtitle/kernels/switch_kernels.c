/* A switch-heavy kernel: a small byte-code interpreter whose dispatch is a dense switch in a
   loop, with no call inside the loop, as game scripts and emulated machines run them. Every
   instruction it runs goes through the switch's jump table. */
#include "kernels.h"

enum {
  OP_LIT,   /* push the next byte */
  OP_LOAD,  /* push variable [next byte] */
  OP_STORE, /* pop into variable [next byte] */
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_XOR,
  OP_AND,
  OP_SHL,
  OP_SHR,
  OP_DUP,
  OP_SWAP,
  OP_OVER,
  OP_ROT,
  OP_DEC,
  OP_JNZ, /* pop; jump to [next byte] when not zero */
  OP_HALT /* return the top of the stack */
};

/* For n = count .. 1, with k = n & 7: z = ((acc * 33) ^ n) + (acc >> 5);
   acc = ((z << k) ^ (z >> ((32 - k) & 31))) ^ (z - n). */
static const uint8_t kProgram[] = {
    /* 0: [z] */ OP_LOAD, 1, OP_LIT, 33, OP_MUL, OP_LOAD, 0, OP_XOR, OP_LOAD, 1, OP_LIT, 5, OP_SHR, OP_ADD,
    /* 14: [z, z << k] */ OP_DUP, OP_LOAD, 0, OP_LIT, 7, OP_AND, OP_SHL,
    /* 21: [z, z << k, z >> (32 - k) & 31] */ OP_OVER, OP_LIT, 32, OP_LOAD, 0, OP_LIT, 7, OP_AND, OP_SUB, OP_LIT, 31,
    OP_AND, OP_SHR,
    /* 34: [rot, z, n] */ OP_XOR, OP_LOAD, 0, OP_ROT, OP_SWAP,
    /* 39: acc = rot ^ (z - n) */ OP_SUB, OP_XOR, OP_STORE, 1,
    /* 43: n -= 1, again while n */ OP_LOAD, 0, OP_DEC, OP_DUP, OP_STORE, 0, OP_JNZ, 0,
    /* 51 */ OP_LOAD, 1, OP_HALT};

static uint32_t interpret(const uint8_t* code, uint32_t* vars) {
  uint32_t stack[16], a, b;
  unsigned sp = 0, pc = 0;
  for (;;) {
    switch (code[pc++]) {
      case OP_LIT: stack[sp++] = code[pc++]; break;
      case OP_LOAD: stack[sp++] = vars[code[pc++] & 3]; break;
      case OP_STORE: vars[code[pc++] & 3] = stack[--sp]; break;
      case OP_ADD: --sp; stack[sp - 1] += stack[sp]; break;
      case OP_SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case OP_MUL: --sp; stack[sp - 1] *= stack[sp]; break;
      case OP_XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      case OP_AND: --sp; stack[sp - 1] &= stack[sp]; break;
      case OP_SHL: --sp; stack[sp - 1] <<= stack[sp] & 31; break;
      case OP_SHR: --sp; stack[sp - 1] >>= stack[sp] & 31; break;
      case OP_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case OP_SWAP: a = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = a; break;
      case OP_OVER: stack[sp] = stack[sp - 2]; ++sp; break;
      case OP_ROT:
        a = stack[sp - 3];
        b = stack[sp - 2];
        stack[sp - 3] = b;
        stack[sp - 2] = stack[sp - 1];
        stack[sp - 1] = a;
        break;
      case OP_DEC: stack[sp - 1] -= 1; break;
      case OP_JNZ: a = code[pc++]; if (stack[--sp]) pc = a; break;
      default: return stack[sp - 1];
    }
    sp &= 15;
  }
}

static uint32_t k_interp(void) {
  uint32_t vars[4] = {3000, kernel_seed, 0, 0};
  return interpret(kProgram, vars);
}

void switch_kernels_run(void) { kernel_report("switch_interp", k_interp()); }
