// qsort calls a traced comparison, which begins with FOREIGN_ENTRY; built with UNMARKED, it does
// not. The third comparison fails a check, or with "interrupt" is interrupted in foreign code
// first.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "lib/program.h"
#include "runtime/zeph.h"
#include "tests/foreign_code/foreign.h"

namespace {

bool interrupting = false;
int comparisons = 0;

int compare(const void *a, const void *b) {
#ifndef UNMARKED
  FOREIGN_ENTRY;
#endif
  ENTER;
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  if (++comparisons == 3 && interrupting)
    AT(FOREIGN(raise_in_use(SIGINT)));
  REQUIRE(comparisons < 3);
  return (x > y) - (x < y);
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  interrupting = argc > 1 && FOREIGN(std::strcmp(argv[1], "interrupt")) == 0;
  int values[] = {4, 1, 3, 2, 5};
  AT(FOREIGN(std::qsort(values, 5, sizeof values[0], compare)));
  return 0;
}
