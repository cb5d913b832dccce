// Traced code run before main by a constructor function, which begins with FOREIGN_ENTRY and
// finds the chain empty; with "check" it fails a check there. Built with UNMARKED, the
// initialiser of a variable calls traced code instead, with nothing to mark where foreign code
// enters it, and its check fails.
#include <cstring>

#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

#ifdef UNMARKED
int checked(int n) {
  ENTER;
  REQUIRE(n == 0);
  return n;
}

int early = checked(7);
#else
[[gnu::constructor]] void set_up(int argc, char **argv) {
  FOREIGN_ENTRY;
  ENTER;
  INTZ early = AT(INTZ::to_intz(7));
  AT(early.println());
  REQUIRE(argc == 1 || FOREIGN(std::strcmp(argv[1], "check")) != 0);
}
#endif

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  return 0;
}
