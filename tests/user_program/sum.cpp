// The example program of docs/tracing.md, with a routine of its own that calls the C library:
// through FOREIGN, or, built with UNWRAPPED, directly, which the register scheme's build refuses.
#include <cstdio>

#include "lib/number/integer/intz.h"
#include "lib/program.h"

namespace {

void say(const char *text, int n) {
  ENTER;
#ifdef UNWRAPPED
  std::printf("%s %d\n", text, n);
#else
  AT(FOREIGN(std::printf("%s %d\n", text, n)));
#endif
}

} // namespace

int main(int argc, char **argv) {
  ROOT;                          // the root trace record
  AT(start_program(argc, argv)); // SIGINT report, pools
  INTZ a = AT(INTZ::to_intz(4611686018427387903));
  INTZ b = AT(INTZ::to_intz(1));
  INTZ sum = AT(a + b); // leaves the 63-bit range: a big value
  AT(sum.println());
  AT(say("done", 1));
  return 0;
}
