// The register scheme keeps the innermost record in a callee-saved register (GCC's global
// register variables): r15 on x86-64, x28 on 64-bit ARM, s11 on 64-bit RISC-V. A global
// register variable must be declared before any function definition of the file, so the build
// includes this header first in every file of a program built on that scheme; the register is
// then never used for anything else there. Foreign code keeps its own value in it for itself
// and restores it before it returns, as the calling convention requires.
//
// Each machine's block names the register and gives what the records need:
//   ZEPH_REGISTER_READ(value)      value := the chain register
//   ZEPH_REGISTER_STORE(place)     place (memory) := the chain register
//   ZEPH_REGISTER_SET(value)       the chain register := value, a pointer in a register
//   ZEPH_REGISTER_PUSH(record, code)  record.code := code, record.caller := the chain register,
//                                  then the chain register := &record, once the record is whole
//   ZEPH_REGISTER_POP(record)      the chain register := record.caller, loaded from the record
//   ZEPH_REGISTER_ENTRY(value)     value := the chain register, at an entry from foreign code
//                                  (FOREIGN_ENTRY), whose place it marks
//   ZEPH_INTERRUPTED_REGISTER(mcontext)  its value where a signal interrupted the program (in
//                                  the handler, from its ucontext_t's uc_mcontext)
// Each names the register by name inside a volatile asm statement, which keeps them in program
// order; no statement gives the register to the compiler as an operand, so that the compiler
// never puts a value of its own there, and these are the program's only instructions that name
// it. Each writes the register inside an asm statement whose memory operands are the record,
// so that the write comes after the record's stores and before its storage is reused.
#pragma once

#define ZEPH_REGISTER_DECLARED 1
struct context;
// Marks the object as built with the scheme, for the check of each program once linked.
asm(".pushsection .zeph_register,\"\",@progbits\n\t.byte 1\n\t.popsection");

// An asm statement's instructions that name the chain register, listed (their first address and
// the address after the last) in the section .zeph_register_code for the check of each program
// once linked: an instruction of the program that names the register anywhere else is not the
// runtime's, and is refused. The statements are `asm inline`: the lines of the list are no
// instructions, and must not make the compiler inline less.
#define ZEPH_REGISTER_CODE(instructions)                                                           \
  ".Lzeph_code%=:\n\t" instructions "\n.Lzeph_code_end%=:\n\t"                                     \
  ".pushsection .zeph_register_code,\"?\",@progbits\n\t"                                           \
  ".quad .Lzeph_code%=, .Lzeph_code_end%=\n\t.popsection"
// The same at an entry from foreign code, whose place .zeph_entries lists too: the check
// requires it first in its function.
#define ZEPH_REGISTER_ENTRY_CODE(instructions)                                                     \
  ".pushsection .zeph_entries,\"?\",@progbits\n\t.quad "                                           \
  ".Lzeph_code%=\n\t.popsection\n\t" ZEPH_REGISTER_CODE(instructions)

#if defined(__x86_64__)
register context *zeph_top_register asm("r15");
#define ZEPH_REGISTER_READ(value)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("mov %%r15, %0") : "=r"(value))
#define ZEPH_REGISTER_STORE(place)                                                                 \
  asm volatile inline(ZEPH_REGISTER_CODE("mov %%r15, %0") : "=m"(place))
#define ZEPH_REGISTER_SET(value)                                                                   \
  asm volatile inline(ZEPH_REGISTER_CODE("mov %0, %%r15") : : "r"(value))
// The code is stored by the compiler, as an immediate; the address is taken inside the asm,
// which reads the finished record: one instruction.
#define ZEPH_REGISTER_PUSH(record, code)                                                           \
  do {                                                                                             \
    (record).code = (code);                                                                        \
    asm volatile inline(ZEPH_REGISTER_CODE("mov %%r15, %0\n\tlea %1, %%r15")                       \
                        : "=m"((record).caller)                                                    \
                        : "m"(record));                                                            \
  } while (0)
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("mov %0, %%r15") : : "m"((record).caller), "m"(record))
#define ZEPH_REGISTER_ENTRY(value)                                                                 \
  asm volatile inline(ZEPH_REGISTER_ENTRY_CODE("mov %%r15, %0") : "=r"(value))
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).gregs[REG_R15])
#elif defined(__aarch64__)
register context *zeph_top_register asm("x28");
#define ZEPH_REGISTER_READ(value)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("mov %0, x28") : "=r"(value))
#define ZEPH_REGISTER_STORE(place)                                                                 \
  asm volatile inline(ZEPH_REGISTER_CODE("str x28, %0") : "=m"(place))
#define ZEPH_REGISTER_SET(value)                                                                   \
  asm volatile inline(ZEPH_REGISTER_CODE("mov x28, %0") : : "r"(value))
// stp stores the code and the caller in one instruction. An address is no operand of a move
// here: the compiler computes it into another register.
#define ZEPH_REGISTER_PUSH(record, code)                                                           \
  asm volatile inline(ZEPH_REGISTER_CODE("stp %x1, x28, [%2]\n\tmov x28, %2")                      \
                      : "=m"(record)                                                               \
                      : "r"(code), "r"(&(record)))
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("ldr x28, %0") : : "m"((record).caller), "m"(record))
#define ZEPH_REGISTER_ENTRY(value)                                                                 \
  asm volatile inline(ZEPH_REGISTER_ENTRY_CODE("mov %0, x28") : "=r"(value))
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).regs[28])
#elif defined(__riscv) && __riscv_xlen == 64
register context *zeph_top_register asm("s11");
#define ZEPH_REGISTER_READ(value)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("mv %0, s11") : "=r"(value))
#define ZEPH_REGISTER_STORE(place)                                                                 \
  asm volatile inline(ZEPH_REGISTER_CODE("sd s11, %0") : "=m"(place))
#define ZEPH_REGISTER_SET(value)                                                                   \
  asm volatile inline(ZEPH_REGISTER_CODE("mv s11, %0") : : "r"(value))
#define ZEPH_REGISTER_PUSH(record, code)                                                           \
  do {                                                                                             \
    (record).code = (code);                                                                        \
    asm volatile inline(ZEPH_REGISTER_CODE("sd s11, %0\n\tmv s11, %2")                             \
                        : "=m"((record).caller)                                                    \
                        : "m"(record), "r"(&(record)));                                            \
  } while (0)
#define ZEPH_REGISTER_POP(record)                                                                  \
  asm volatile inline(ZEPH_REGISTER_CODE("ld s11, %0") : : "m"((record).caller), "m"(record))
#define ZEPH_REGISTER_ENTRY(value)                                                                 \
  asm volatile inline(ZEPH_REGISTER_ENTRY_CODE("mv %0, s11") : "=r"(value))
// The general registers by number, x0's place holding the pc: s11 is x27.
#define ZEPH_INTERRUPTED_REGISTER(mcontext) ((mcontext).__gregs[27])
#else
#error "the register scheme has no register on this machine (x86-64, aarch64, riscv64)"
#endif
