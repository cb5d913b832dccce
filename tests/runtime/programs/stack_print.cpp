// Dumps its chain of three records, leaving out as many as its argument says.
#include <cstdlib>

#include "lib/program.h"
#include "runtime/zeph.h"

namespace {

void level2(INTEGER skip) {
  ENTER;
  AT(zeph_stack_print(skip));
}

void level1(INTEGER skip) {
  ENTER;
  AT(level2(skip));
}

} // namespace

int main(int argc, char **argv) {
  ROOT;
  AT(start_program(argc, argv));
  INTEGER skip = FOREIGN(std::atoll(argv[1]));
  AT(level1(skip));
  return 0;
}
