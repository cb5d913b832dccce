// Inline asm in traced code that writes the chain register, then a check that fails.
#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

void overwrite_register(int n) {
  ENTER;
#if defined(__x86_64__)
  asm volatile("mov $0x5555, %%r15" : : : "r15");
#elif defined(__aarch64__)
  asm volatile("mov x28, #0x5555" : : : "x28");
#elif defined(__riscv)
  asm volatile("li s11, 0x5555" : : : "s11");
#endif
  REQUIRE(n == 0);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(overwrite_register(argc));
  return 0;
}
