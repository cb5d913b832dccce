// The register scheme keeps the innermost record in a callee-saved register (GCC's global
// register variables): r15 on x86-64, x28 on 64-bit ARM, s11 on 64-bit RISC-V. A global
// register variable must be declared before any function definition of the file, so the build
// includes this header first in every file of a program built on that scheme; the register is
// then never used for anything else there. Foreign code keeps its own value in it for itself
// and restores it before it returns, as the calling convention requires.
//
// Each machine's block names the register and gives the four things the records need:
//   ZEPH_REGISTER_SET(value)       the chain register := value, a pointer in a register
//   ZEPH_REGISTER_POINT_AT(record) the chain register := &record, once the record is whole
//   ZEPH_REGISTER_POP(record)      the chain register := record.caller, loaded from the record
//   ZEPH_INTERRUPTED_REGISTER(mcontext)  its value where a signal interrupted the program (in
//                                  the handler, from its ucontext_t's uc_mcontext)
// Each writes the register inside an asm statement whose memory operands are the record, so
// that the write comes after the record's stores and before its storage is reused.
#pragma once

#define ZEPH_REGISTER_DECLARED 1
struct context;
// Marks the object as built with the scheme, for the check of each program once linked.
asm(".pushsection .zeph_register,\"\",@progbits\n\t.byte 1\n\t.popsection");

#if defined(__x86_64__)
register context *zeph_top_register asm("r15");
#define ZEPH_REGISTER_SET(value) asm volatile("mov %1, %0" : "=r"(zeph_top_register) : "r"(value))
// The address is taken inside the asm, which reads the finished record: one instruction.
#define ZEPH_REGISTER_POINT_AT(record)                                                             \
  asm volatile("lea %1, %0" : "=r"(zeph_top_register) : "m"(record))
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile("mov %1, %0" : "=r"(zeph_top_register) : "m"((record).caller), "m"(record))
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).gregs[REG_R15])
#elif defined(__aarch64__)
register context *zeph_top_register asm("x28");
#define ZEPH_REGISTER_SET(value) asm volatile("mov %0, %1" : "=r"(zeph_top_register) : "r"(value))
// An address is no operand of a move here: the compiler computes it into another register.
#define ZEPH_REGISTER_POINT_AT(record)                                                             \
  asm volatile("mov %0, %1" : "=r"(zeph_top_register) : "r"(&(record)), "m"(record))
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile("ldr %0, %1" : "=r"(zeph_top_register) : "m"((record).caller), "m"(record))
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).regs[28])
#elif defined(__riscv) && __riscv_xlen == 64
register context *zeph_top_register asm("s11");
#define ZEPH_REGISTER_SET(value) asm volatile("mv %0, %1" : "=r"(zeph_top_register) : "r"(value))
#define ZEPH_REGISTER_POINT_AT(record)                                                             \
  asm volatile("mv %0, %1" : "=r"(zeph_top_register) : "r"(&(record)), "m"(record))
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile("ld %0, %1" : "=r"(zeph_top_register) : "m"((record).caller), "m"(record))
// The general registers by number, x0's place holding the pc: s11 is x27.
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).__gregs[27])
#else
#error "the register scheme has no register on this machine (x86-64, aarch64, riscv64)"
#endif
