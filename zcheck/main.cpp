// zcheck: the self-test of INTZ.
#include "lib/collection/array.h"
#include "lib/collection/low_level/pools.h"
#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "lib/string/string_alias.h"
#include "runtime/zeph.h"

namespace {
constexpr STRING_ALIAS affect_ok("Affect ok\n");
constexpr STRING_ALIAS rule("-----\n");
} // namespace

struct MAIN {
  static void main();
};

void MAIN::main() {
  ENTER;
  INTZ a;
  INTZ b;
  a = AT(INTZ::to_intz(-15));
  AT(affect_ok.print());
  b = AT(INTZ::to_intz(3));
  AT(a.status());
  AT(rule.print());
  AT(b.status());
  AT((a + b).println());
}

// The start-up in its order: the root record, positioned here, while the SIGINT handler is
// installed and the command line recorded (the prototypes, the in-place pools, the DIV_INV
// prototype and `maximum` are constant-initialised); then at the initialisation of free_div,
// the one program-wide object that needs the heap; then at the test routine.
int main(int argc, char *argv[]) {
  ROOT;
  zeph_start();
  arg_count = argc;
  arg_vector = argv;
  AT(free_div = ARRAY<DIV_INV *>::create_with_capacity(2));
  AT(MAIN::main());
  return 0;
}
