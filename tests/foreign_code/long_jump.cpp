// Foreign code (foreign.c) leaves a traced callback with longjmp, across traced frames whose
// records are never popped, and interrupts the program.
#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

void leave(int n) {
  FOREIGN_ENTRY;
  ENTER;
  AT(FOREIGN(jump_back()));
  REQUIRE(n == 0);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(FOREIGN(run_jumping(leave, 1)));
  return 0;
}
