/* Foreign code may use the callee-saved registers for itself, as long as it restores them
 * before it returns. call_with_r15_in_use calls f(argument) with r15 holding a value of its
 * own meanwhile, so that traced code or a SIGINT handler that trusted r15 there is caught. For
 * C files: the register scheme reserves r15 in C++ files only. */
#pragma once

static inline void call_with_r15_in_use(void (*f)(int), int argument) {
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
#else
  f(argument);
#endif
}
