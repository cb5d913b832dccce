// Writes "Build Small" and the count for ever, through the traced library, until interrupted.
// It says "ready" on standard error from inside the loop's routine, so that by then the
// handler is installed and both records are in the chain.
#include <cstdio>

#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

[[noreturn]] void count_for_ever() {
  ENTER;
  FOREIGN(std::fputs("ready\n", stderr));
  LOOP;
  for (INTEGER_64 i = 0;; ++i) {
    BODY;
    INTZ value = AT(INTZ::to_intz(i));
    AT(value.println());
  }
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  AT(count_for_ever());
}
