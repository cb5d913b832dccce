// Inline asm in traced code that writes the chain register, then a check that fails.
#include "lib/program.h"
#include "runtime/zeph.h"

#if defined(__x86_64__)
#define OVERWRITE "mov $0x5555, %%r15"
#define REGISTER "r15"
#elif defined(__aarch64__)
#define OVERWRITE "mov x28, #0x5555"
#define REGISTER "x28"
#elif defined(__riscv)
#define OVERWRITE "li s11, 0x5555"
#define REGISTER "s11"
#endif

namespace {

void overwrite_register(int n) {
  ENTER;
  asm volatile(OVERWRITE : : : REGISTER);
  REQUIRE(n == 0);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(overwrite_register(argc));
  return 0;
}
