// An exception thrown in foreign C++ code unwinds through traced code to a catch in foreign
// code (throws.cpp); then a check fails. With "interrupt" the program is interrupted in foreign
// code after the catch instead. INTERRUPT_AT_PERSONALITY (tests/runtime/interrupt_at.c)
// interrupts it while the exception unwinds.
#include <csignal>
#include <cstring>

#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

bool interrupting = false;

// A traced frame of its own between the callback's and the foreign code that throws.
[[gnu::noinline]] void step(int n) {
  ENTER;
  AT(FOREIGN(throw_one(n)));
}

void attempt(int n) {
  FOREIGN_ENTRY;
  ENTER;
  AT(step(n));
}

void after_catching(int n) {
  ENTER;
  if (interrupting)
    AT(FOREIGN(raise_in_use(SIGINT)));
  REQUIRE(n == 0);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  interrupting = argc > 1 && FOREIGN(std::strcmp(argv[1], "interrupt")) == 0;
  AT(FOREIGN(run_catching(attempt, 1)));
  AT(after_catching(1));
  return 0;
}
