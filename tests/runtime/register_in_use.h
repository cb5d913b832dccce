/* Foreign code may use the callee-saved registers for itself, as long as it restores them
 * before it returns. call_with_register_in_use calls f(argument) with the register scheme's
 * chain register (r15, x28, s11) holding a value of its own meanwhile, so that traced code or
 * a SIGINT handler that trusted the register there is caught. For C files: the register
 * scheme reserves the register in C++ files only. */
#pragma once

static inline void call_with_register_in_use(void (*f)(int), int argument) {
#if defined(__x86_64__)
  /* Past the red zone, aligned for the call; rbx keeps the stack pointer. */
  __asm__ volatile("lea -128(%%rsp), %%rsp\n\t"
                   "push %%rbx\n\t"
                   "push %%r15\n\t"
                   "mov %%rsp, %%rbx\n\t"
                   "and $-16, %%rsp\n\t"
                   "mov $0x5555, %%r15\n\t"
                   "call *%%rax\n\t"
                   "mov %%rbx, %%rsp\n\t"
                   "pop %%r15\n\t"
                   "pop %%rbx\n\t"
                   "lea 128(%%rsp), %%rsp"
                   : "+a"(f), "+D"(argument)
                   :
                   : "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3",
                     "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
                     "xmm13", "xmm14", "xmm15", "memory", "cc");
#elif defined(__aarch64__)
  register void (*callee)(int) __asm__("x16") = f;
  register long x0 __asm__("x0") = argument;
  __asm__ volatile("stp x28, x30, [sp, #-16]!\n\t"
                   "mov x28, #0x5555\n\t"
                   "blr x16\n\t"
                   "ldp x28, x30, [sp], #16"
                   : "+r"(callee), "+r"(x0)
                   :
                   : "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12",
                     "x13", "x14", "x15", "x17", "x18", "x30", "v0", "v1", "v2", "v3", "v4", "v5",
                     "v6", "v7", "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24",
                     "v25", "v26", "v27", "v28", "v29", "v30", "v31", "memory", "cc");
#elif defined(__riscv) && __riscv_xlen == 64
  register void (*callee)(int) __asm__("t1") = f;
  register long a0 __asm__("a0") = argument;
  __asm__ volatile("addi sp, sp, -16\n\t"
                   "sd s11, 0(sp)\n\t"
                   "sd ra, 8(sp)\n\t"
                   "li s11, 0x5555\n\t"
                   "jalr t1\n\t"
                   "ld ra, 8(sp)\n\t"
                   "ld s11, 0(sp)\n\t"
                   "addi sp, sp, 16"
                   : "+r"(callee), "+r"(a0)
                   :
                   : "ra", "t0", "t2", "t3", "t4", "t5", "t6", "a1", "a2", "a3", "a4", "a5", "a6",
                     "a7", "ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "ft8", "ft9",
                     "ft10", "ft11", "fa0", "fa1", "fa2", "fa3", "fa4", "fa5", "fa6", "fa7",
                     "memory");
#else
  f(argument);
#endif
}
