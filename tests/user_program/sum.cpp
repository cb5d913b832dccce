// The README's example program, with a routine of its own that calls the C library directly.
#include <cstdio>

#include "lib/number/integer/intz.h"
#include "lib/program.h"

namespace {

void say(const char *text) {
  ENTER;
  std::fputs(text, stdout);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;                          // the root trace record
  AT(start_program(argc, argv)); // SIGINT report, pools
  INTZ a = AT(INTZ::to_intz(4611686018427387903));
  INTZ b = AT(INTZ::to_intz(1));
  INTZ sum = AT(a + b); // leaves the 63-bit range: a big value
  AT(sum.println());    // 4611686018427387904
  AT(say("done\n"));
  return 0;
}
