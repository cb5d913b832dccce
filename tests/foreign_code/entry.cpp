// Foreign code calls back into traced code, at a function that begins with FOREIGN_ENTRY. Built
// with ENTRY_LATE the mark stands after ENTER, which has read the chain register while foreign
// code was using it; built with ENTRY_INLINED it stands only in a helper inlined into the
// function after that function's own ENTER. The callback fails a check, or with "interrupt" is
// interrupted in foreign code first.
#include <csignal>
#include <cstring>

#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

bool interrupting = false;

void count(int n) {
  ENTER;
  if (interrupting)
    AT(FOREIGN(raise_in_use(SIGINT)));
  REQUIRE(n < 2);
}

#if defined(ENTRY_LATE)
void counted(int n) {
  ENTER;
  FOREIGN_ENTRY; // too late: ENTER has read the register
  AT(count(n));
}
#elif defined(ENTRY_INLINED)
[[gnu::always_inline]] inline void count_entry(int n) {
  FOREIGN_ENTRY; // inlined after the caller's ENTER
  ENTER;
  AT(count(n));
}

void counted(int n) {
  ENTER;
  AT(count_entry(n));
}
#else
void counted(int n) {
  FOREIGN_ENTRY;
  ENTER;
  AT(count(n));
}
#endif

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  interrupting = argc > 1 && FOREIGN(std::strcmp(argv[1], "interrupt")) == 0;
  AT(FOREIGN(call_back(counted, 2)));
  return 0;
}
