// Traced code called back from plain C code (programs/calls_back.c), which calls the callback
// twice and then interrupts itself. Each call prints its number through the traced library,
// which calls the C library in turn. With the argument "check" the second call fails a check.
#include <cstring>

#include "lib/number/integer/intz.h"
#include "lib/program.h"
#include "runtime/zeph.h"

extern "C" void call_back_twice(void (*callback)(int));

namespace {

int failing_call = 0;

void print_call(int call) {
  FOREIGN_ENTRY;
  ENTER;
  INTZ number = AT(INTZ::to_intz(call));
  AT(number.println());
  ASSERT(call != failing_call);
}

void run_callbacks() {
  ENTER;
  AT(FOREIGN(call_back_twice(print_call)));
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  if (argc > 1 && FOREIGN(std::strcmp(argv[1], "check")) == 0)
    failing_call = 2;
  AT(run_callbacks());
  return 0;
}
