// zcheck: the self-test of INTZ.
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

int main(int argc, char *argv[]) {
  ROOT;
  AT(start_program(argc, argv));
  AT(MAIN::main());
  return 0;
}
